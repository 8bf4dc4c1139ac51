#!/usr/bin/env python3
"""List the public class members whose names begin with an underscore.

A leading underscore marks a name as internal, so such a member in a public
section invites callers that should not exist. The script reads C++ headers
with a small tokenizer (comments, strings and preprocessor lines removed),
follows namespaces, classes, structs and unions with their default access and
access specifiers, and skips function bodies and initializers, so a member
access inside an inline body is never counted.

A member counts as public only when it is public in its class and every
enclosing class declares that class in a public section too; a public member
of a private nested struct cannot be called from outside.

Usage:
    tools/public_underscore_members.py [--list] [--types] [--free] [PATH ...]

PATH is a header or a folder (searched for *.h); the default is src/ beside
this script's folder. Without --list it prints one line per header with its
count and the total; with --list one line per member. --types also counts
nested types (class, struct, enum, alias); --free also counts free functions
and variables at namespace scope.
"""

from __future__ import annotations

import argparse
import re
import sys
from dataclasses import dataclass
from pathlib import Path

ACCESS = {"public", "private", "protected"}
SLOTS = {"slots", "Q_SLOTS"}
SIGNALS = {"signals", "Q_SIGNALS"}
CLASS_KEYS = {"class", "struct", "union"}
# Function-like keywords whose parentheses do not hold a declared name.
# Qt's declaration macros (Q_OBJECT, QML_ELEMENT) are told apart from names
# by being all capitals with an underscore.
PAREN_KEYWORDS = {"decltype", "alignas", "noexcept", "sizeof", "alignof", "requires", "__attribute__", "explicit"}
MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$")


@dataclass
class Member:
    path: Path
    line: int
    owner: str
    name: str
    kind: str  # "function", "data", "type" or "free"


@dataclass
class Token:
    text: str
    line: int


def strip_source(text: str) -> str:
    """Replaces comments, string and character literals and preprocessor
    lines by blanks, keeping line breaks so that line numbers stay right."""
    out: list[str] = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # Preprocessor directive, with backslash continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "\n":
            out.append(c)
            at_line_start = True
            i += 1
            continue
        if c in " \t\r":
            out.append(c)
            i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            out.append(" \"\" " + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(' "" ' if c == '"' else " 0 ")
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


TOKEN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*|\d[\w.']*|::|->|\.\.\.|\"\"|\S")


def tokenize(text: str) -> list[Token]:
    tokens: list[Token] = []
    for line_no, line in enumerate(strip_source(text).split("\n"), start=1):
        for m in TOKEN.finditer(line):
            tokens.append(Token(m.group(0), line_no))
    return tokens


def is_ident(text: str) -> bool:
    return bool(re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", text))


class Parser:
    def __init__(self, path: Path, tokens: list[Token], want_types: bool, want_free: bool):
        self.path = path
        self.t = tokens
        self.want_types = want_types
        self.want_free = want_free
        self.found: list[Member] = []

    def skip_group(self, i: int) -> int:
        """From an opening bracket at i, returns the index after its match."""
        pairs = {"(": ")", "[": "]", "{": "}"}
        stack = [pairs[self.t[i].text]]
        i += 1
        while i < len(self.t) and stack:
            x = self.t[i].text
            if x in pairs:
                stack.append(pairs[x])
            elif stack and x == stack[-1]:
                stack.pop()
            i += 1
        return i

    def parse(self) -> list[Member]:
        self.scope(0, owner="", is_class=False, access="public", visible=True)
        return self.found

    def scope(self, i: int, owner: str, is_class: bool, access: str, visible: bool) -> int:
        """Reads declarations until the closing brace of this scope; returns
        the index after it."""
        n = len(self.t)
        stmt: list[Token] = []
        while i < n:
            x = self.t[i].text
            if x == "}":
                self.declaration(stmt, owner, is_class, access, visible)
                return i + 1
            if not stmt:
                if is_class and x in ACCESS | SIGNALS:
                    j = i + 1
                    if j < n and self.t[j].text in SLOTS:
                        j += 1
                    if j < n and self.t[j].text == ":":
                        access = "public" if x in SIGNALS else x
                        i = j + 1
                        continue
                if MACRO.match(x) and "_" in x:
                    # Qt's declaration macros (Q_OBJECT, Q_PROPERTY(...),
                    # QML_ELEMENT) end without a semicolon.
                    j = i + 1
                    if j < n and self.t[j].text == "(":
                        j = self.skip_group(j)
                    if j < n and self.t[j].text == ";":
                        j += 1
                    i = j
                    continue
                if x == ";":
                    i += 1
                    continue
            if x == ";":
                self.declaration(stmt, owner, is_class, access, visible)
                stmt = []
                i += 1
                continue
            if x in ("(", "["):
                j = self.skip_group(i)
                stmt.extend(self.t[i:j])
                i = j
                continue
            if x == "{":
                head = [tok.text for tok in self.strip_template(stmt)]
                if head and head[0] == "namespace" or (head[:2] == ["extern", '""']):
                    name = "::".join(h for h in head[1:] if is_ident(h) and h != "inline")
                    inner = f"{owner}::{name}" if owner and name else (name or owner)
                    i = self.scope(i + 1, inner, False, "public", visible)
                    stmt = []
                    continue
                key = self.class_key(head)
                if key:
                    name = self.class_name(head)
                    inner_visible = visible and (not is_class or access == "public")
                    if name and name.startswith("_") and is_class and self.want_types and inner_visible:
                        self.add(stmt[0].line, owner, name, "type")
                    inner = f"{owner}::{name}" if owner else name
                    default = "private" if key == "class" else "public"
                    i = self.scope(i + 1, inner or owner, True, default, inner_visible)
                    # A declarator may follow the body: struct {...} _x;
                    stmt = [Token("__body__", stmt[0].line)]
                    continue
                j = self.skip_group(i)
                is_enum = "enum" in head
                if is_enum and is_class and self.want_types and visible and access == "public":
                    name = self.class_name(head)
                    if name and name.startswith("_"):
                        self.add(stmt[0].line, owner, name, "type")
                if j < n and self.t[j].text in (";", ",", "=", "(", "[") or is_enum:
                    # A brace initializer or an enum body: the statement goes on.
                    stmt.append(Token("{}", self.t[i].line))
                    if is_enum:
                        stmt = [Token("__body__", self.t[i].line)]
                    i = j
                    continue
                # A function body ends its declaration.
                self.declaration(stmt, owner, is_class, access, visible)
                stmt = []
                i = j
                continue
            stmt.append(self.t[i])
            i += 1
        self.declaration(stmt, owner, is_class, access, visible)
        return i

    @staticmethod
    def strip_template(stmt: list[Token]) -> list[Token]:
        """Drops leading template<...> heads and [[attributes]]."""
        i = 0
        while True:
            if i < len(stmt) and stmt[i].text == "template" and i + 1 < len(stmt) and stmt[i + 1].text == "<":
                depth, i = 0, i + 1
                while i < len(stmt):
                    if stmt[i].text == "<":
                        depth += 1
                    elif stmt[i].text == ">":
                        depth -= 1
                        if depth == 0:
                            i += 1
                            break
                    i += 1
                continue
            if i + 1 < len(stmt) and stmt[i].text == "[" and stmt[i + 1].text == "[":
                depth = 0
                while i < len(stmt):
                    depth += {"[": 1, "]": -1}.get(stmt[i].text, 0)
                    i += 1
                    if depth == 0:
                        break
                continue
            return stmt[i:]

    @staticmethod
    def class_key(head: list[str]) -> str | None:
        if "enum" in head:
            return None
        for k, h in enumerate(head):
            if h in ("(", "=", "<"):
                return None
            if h in CLASS_KEYS:
                return h
        return None

    @staticmethod
    def class_name(head: list[str]) -> str:
        names: list[str] = []
        started = False
        for h in head:
            if h in CLASS_KEYS or h == "enum":
                started = True
                continue
            if not started:
                continue
            if h in (":", "{", "<"):
                break
            if h == "::":
                continue
            # An export macro may stand before the name: the last one counts.
            if is_ident(h) and h != "final":
                names.append(h)
        return names[-1] if names else ""

    def add(self, line: int, owner: str, name: str, kind: str) -> None:
        self.found.append(Member(self.path, line, owner, name, kind))

    def declaration(self, stmt: list[Token], owner: str, is_class: bool, access: str, visible: bool) -> None:
        stmt = self.strip_template(stmt)
        if not stmt:
            return
        words = [tok.text for tok in stmt]
        if words[0] in ("friend", "static_assert", "__body__") and words[0] != "__body__":
            return
        if words[0] == "__body__":
            words = words[1:]
            stmt = stmt[1:]
            if not words:
                return
        public = visible and (not is_class or access == "public")
        if not public:
            return
        if not is_class and not self.want_free:
            return
        kind_free = not is_class
        if words[0] in ("using", "typedef"):
            if is_class and self.want_types:
                name = words[1] if words[0] == "using" and len(words) > 2 and words[2] == "=" else self.last_ident(words)
                if name.startswith("_"):
                    self.add(stmt[0].line, owner, name, "type")
            return
        if words[0] in CLASS_KEYS | {"enum"}:
            # A forward declaration.
            if "(" not in words and "=" not in words and len(words) <= 4:
                return
        if "operator" in words:
            return
        for name, line, kind in self.declared_names(stmt):
            if name.startswith("_"):
                self.add(line, owner, name, "free" if kind_free else kind)

    @staticmethod
    def last_ident(words: list[str]) -> str:
        for w in reversed(words):
            if is_ident(w):
                return w
        return ""

    def declared_names(self, stmt: list[Token]):
        """Yields (name, line, kind) for each name a declaration declares."""
        angle = 0
        prev: Token | None = None
        declarator_start = True
        current: Token | None = None
        i = 0
        while i < len(stmt):
            tok = stmt[i]
            x = tok.text
            if x == "<" and prev is not None and is_ident(prev.text):
                angle += 1
            elif x == ">" and angle:
                angle -= 1
            elif x == ">>" and angle:
                angle = max(0, angle - 2)
            elif angle == 0:
                if x == "(":
                    if prev is not None and prev.text in PAREN_KEYWORDS:
                        i = self.skip_tokens(stmt, i)
                        prev = stmt[i - 1]
                        continue
                    pointer = i + 1 < len(stmt) and stmt[i + 1].text in ("*", "&")
                    if prev is not None and is_ident(prev.text) and not pointer:
                        yield prev.text, prev.line, "function"
                        return
                    # void (*_callback)(int): the name is inside.
                    inner = self.skip_tokens(stmt, i)
                    names = [t for t in stmt[i + 1:inner - 1] if is_ident(t.text)]
                    if names:
                        yield names[-1].text, names[-1].line, "data"
                    return
                if x in ("=", "{}", "[", ":"):
                    if current is not None:
                        yield current.text, current.line, "data"
                        current = None
                    # Skip to the next declarator.
                    depth = 0
                    while i < len(stmt):
                        y = stmt[i].text
                        if y in ("(", "["):
                            depth += 1
                        elif y in (")", "]"):
                            depth -= 1
                        elif y == "<":
                            depth += 1
                        elif y == ">" and depth:
                            depth -= 1
                        elif y == "," and depth == 0:
                            break
                        i += 1
                    prev = None
                    continue
                if x == ",":
                    if current is not None:
                        yield current.text, current.line, "data"
                    current = None
                elif is_ident(x):
                    current = tok
            prev = tok
            i += 1
        if current is not None:
            yield current.text, current.line, "data"

    @staticmethod
    def skip_tokens(stmt: list[Token], i: int) -> int:
        depth = 0
        while i < len(stmt):
            if stmt[i].text in ("(", "["):
                depth += 1
            elif stmt[i].text in (")", "]"):
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1
        return i


def headers(paths: list[Path]) -> list[Path]:
    found: list[Path] = []
    for p in paths:
        if p.is_dir():
            found.extend(sorted(p.rglob("*.h")))
        elif p.suffix == ".h":
            found.append(p)
    return found


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("paths", nargs="*", type=Path)
    ap.add_argument("--list", action="store_true", help="one line per member")
    ap.add_argument("--types", action="store_true", help="also count nested types")
    ap.add_argument("--free", action="store_true", help="also count namespace-scope names")
    args = ap.parse_args()
    root = Path(__file__).resolve().parent.parent
    paths = args.paths or [root / "src"]
    total = 0
    per_header: list[tuple[Path, int]] = []
    for path in headers(paths):
        members = Parser(path, tokenize(path.read_text(encoding="utf-8", errors="replace")), args.types, args.free).parse()
        if not members:
            continue
        total += len(members)
        resolved = path.resolve()
        shown = resolved.relative_to(root) if resolved.is_relative_to(root) else path
        per_header.append((shown, len(members)))
        if args.list:
            for m in members:
                owner = f"{m.owner}::" if m.owner else ""
                print(f"{shown}:{m.line}: {m.kind} {owner}{m.name}")
    if not args.list:
        for shown, count in per_header:
            print(f"{count:4d}  {shown}")
    print(f"{total} public underscore members in {len(per_header)} headers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
