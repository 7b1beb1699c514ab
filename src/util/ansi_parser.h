#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// A run of text in one foreground and one background colour.
struct AnsiSpan {
    QString text;
    QRgb foreground = 0xFF000000;
    QRgb background = 0x00000000;

    bool operator==(const AnsiSpan &o) const = default;
};

// Turns text with ANSI colour escape sequences (rclone's command output, job
// error texts) into styled spans for the rich-text dialog. Colour sequences
// ("ESC [ ... m") change the current colours; any other complete sequence is
// kept as visible text. The colours carry over from one parse() to the next;
// an unfinished sequence at the end of a text is dropped.
class AnsiParser {
public:
    static constexpr QRgb black = 0xFF000000;
    static constexpr QRgb white = 0xFFFFFFFF;
    static constexpr QRgb transparent = 0x00000000;
    static constexpr QRgb red = 0xFFF44336;
    static constexpr QRgb green = 0xFF4CAF50;
    static constexpr QRgb yellow = 0xFFFFEB3B;
    static constexpr QRgb orange = 0xFFFF9800;
    static constexpr QRgb blue = 0xFF2196F3;
    static constexpr QRgb purple = 0xFF9C27B0;
    static constexpr QRgb magenta = 0xFFFF00FF;
    static constexpr QRgb cyan = 0xFF00BCD4;

    explicit AnsiParser(bool isDarkMode) : _isDarkMode(isDarkMode) {}

    void parse(const QString &text);
    // Appends one span; a given colour first becomes the current foreground.
    void addText(const QString &text, std::optional<QRgb> color = std::nullopt);
    AnsiSpan createSpan(const QString &text) const { return {text, _currentForeground, _currentBackground}; }
    void handleCodes(QList<int> codes);

    const QList<AnsiSpan> &spans() const { return _spans; }
    bool isDarkMode() const { return _isDarkMode; }
    QRgb currentForeground() const { return _currentForeground; }
    QRgb currentBackground() const { return _currentBackground; }

private:
    // The colour of SGR 31..37 (offset 1..7), or nullopt for 30.
    QRgb paletteColor(int offset) const;

    bool _isDarkMode;
    QRgb _currentForeground = black;
    QRgb _currentBackground = transparent;
    QList<AnsiSpan> _spans;
};
