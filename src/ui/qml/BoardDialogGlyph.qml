import QtQuick

// The few small icons of the board dialogs, the rail, the bars and the
// customer display, drawn: the application has no icon font. `kind` is one of
// "filter", "receipt", "check", "close", "history", "backspace", "view_list",
// "search", "settings", "arrow_left", "arrow_right", "clock", "check_circle"
// and "logout"; the glyph fills a square of `size`.
Canvas {
    id: glyph

    property string kind
    property color color: "white"
    property real size: 24
    // The colour of the check mark on the filled "check" circle.
    property color markColor: "white"

    width: size
    height: size
    onKindChanged: requestPaint()
    onColorChanged: requestPaint()
    onMarkColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const s = Math.min(width, height);
        if (s <= 0)
            return;
        ctx.strokeStyle = glyph.color;
        ctx.fillStyle = glyph.color;
        ctx.lineWidth = Math.max(1.5, s / 12);
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        const p = (x, y) => [x * s, y * s];
        function path(points, close) {
            ctx.beginPath();
            ctx.moveTo(...p(points[0][0], points[0][1]));
            for (let i = 1; i < points.length; ++i)
                ctx.lineTo(...p(points[i][0], points[i][1]));
            if (close)
                ctx.closePath();
        }
        switch (glyph.kind) {
        case "filter":
            path([[0.14, 0.2], [0.86, 0.2], [0.58, 0.52], [0.58, 0.82], [0.42, 0.72], [0.42, 0.52]], true);
            ctx.stroke();
            break;
        case "receipt":
            path([[0.22, 0.1], [0.78, 0.1], [0.78, 0.9], [0.22, 0.9]], true);
            ctx.stroke();
            for (const y of [0.32, 0.5, 0.68]) {
                path([[0.34, y], [0.66, y]], false);
                ctx.stroke();
            }
            break;
        case "check":
            ctx.beginPath();
            ctx.arc(0.5 * s, 0.5 * s, 0.42 * s, 0, 2 * Math.PI);
            ctx.fill();
            ctx.strokeStyle = glyph.markColor;
            path([[0.3, 0.52], [0.44, 0.66], [0.71, 0.38]], false);
            ctx.stroke();
            break;
        case "close":
            path([[0.25, 0.25], [0.75, 0.75]], false);
            ctx.stroke();
            path([[0.75, 0.25], [0.25, 0.75]], false);
            ctx.stroke();
            break;
        case "history":
            // A clock face open at the left, with the arrow that turns it back.
            ctx.beginPath();
            ctx.arc(0.54 * s, 0.5 * s, 0.36 * s, Math.PI * 0.95, Math.PI * 2.75, false);
            ctx.stroke();
            path([[0.06, 0.42], [0.19, 0.58], [0.32, 0.42]], false);
            ctx.stroke();
            path([[0.54, 0.3], [0.54, 0.52], [0.68, 0.62]], false);
            ctx.stroke();
            break;
        case "view_list":
            for (const y of [0.26, 0.5, 0.74]) {
                path([[0.14, y], [0.24, y]], false);
                ctx.stroke();
                path([[0.36, y], [0.86, y]], false);
                ctx.stroke();
            }
            break;
        case "search":
            ctx.beginPath();
            ctx.arc(0.42 * s, 0.42 * s, 0.25 * s, 0, 2 * Math.PI);
            ctx.stroke();
            path([[0.6, 0.6], [0.86, 0.86]], false);
            ctx.stroke();
            break;
        case "settings":
            // A cog: eight teeth around a ring.
            for (let i = 0; i < 8; ++i) {
                const a = i * Math.PI / 4;
                path([[0.5 + 0.27 * Math.cos(a), 0.5 + 0.27 * Math.sin(a)],
                      [0.5 + 0.4 * Math.cos(a), 0.5 + 0.4 * Math.sin(a)]], false);
                ctx.stroke();
            }
            ctx.beginPath();
            ctx.arc(0.5 * s, 0.5 * s, 0.27 * s, 0, 2 * Math.PI);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(0.5 * s, 0.5 * s, 0.1 * s, 0, 2 * Math.PI);
            ctx.stroke();
            break;
        case "arrow_left":
        case "arrow_right": {
            const m = glyph.kind === "arrow_left" ? (x) => x : (x) => 1 - x;
            path([[m(0.8), 0.5], [m(0.2), 0.5]], false);
            ctx.stroke();
            path([[m(0.46), 0.24], [m(0.2), 0.5], [m(0.46), 0.76]], false);
            ctx.stroke();
            break;
        }
        case "clock":
            ctx.beginPath();
            ctx.arc(0.5 * s, 0.5 * s, 0.4 * s, 0, 2 * Math.PI);
            ctx.stroke();
            path([[0.5, 0.26], [0.5, 0.5], [0.67, 0.6]], false);
            ctx.stroke();
            break;
        case "check_circle":
            ctx.beginPath();
            ctx.arc(0.5 * s, 0.5 * s, 0.4 * s, 0, 2 * Math.PI);
            ctx.stroke();
            path([[0.32, 0.52], [0.45, 0.65], [0.69, 0.4]], false);
            ctx.stroke();
            break;
        case "logout":
            path([[0.46, 0.16], [0.18, 0.16], [0.18, 0.84], [0.46, 0.84]], false);
            ctx.stroke();
            path([[0.4, 0.5], [0.86, 0.5]], false);
            ctx.stroke();
            path([[0.68, 0.32], [0.86, 0.5], [0.68, 0.68]], false);
            ctx.stroke();
            break;
        case "backspace":
            path([[0.04, 0.5], [0.3, 0.2], [0.94, 0.2], [0.94, 0.8], [0.3, 0.8]], true);
            ctx.stroke();
            path([[0.48, 0.37], [0.74, 0.63]], false);
            ctx.stroke();
            path([[0.74, 0.37], [0.48, 0.63]], false);
            ctx.stroke();
            break;
        }
    }
}
