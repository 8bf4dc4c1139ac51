#pragma once
// A decoded text print job: the runs of printed text in print order, each with
// the alignment it was printed in, and the job's readable text.
#include <string>
#include <utility>
#include <vector>

namespace kds {

// One run of printed text (between two alignment commands).
struct StarTextBlock {
    // UTF-8; may hold LF, CR and TAB, may be empty.
    std::string text;
    // 0 left, 1 centre, 2 right; other values are kept as printed.
    int alignment = 0;

    bool operator==(const StarTextBlock&) const = default;
};

class StarTextDocument {
public:
    explicit StarTextDocument(std::vector<StarTextBlock> blocks)
        : _blocks(std::move(blocks)), _text(readableText(_blocks)) {}

    const std::vector<StarTextBlock>& blocks() const { return _blocks; }
    // readableText of all blocks.
    const std::string& text() const { return _text; }

    // The non-empty blocks' texts in order, one LF between two of them unless
    // the earlier one ends or the later one begins with LF; the whole trimmed
    // of white space at both ends.
    static std::string readableText(const std::vector<StarTextBlock>& blocks);

private:
    std::vector<StarTextBlock> _blocks;
    std::string _text;
};

} // namespace kds
