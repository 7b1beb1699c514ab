/*
 * Splits text into coloured spans with a character-by-character state machine. parse() gathers
 * visible characters in a buffer and closes it into a span when an ESC [ sequence ends, before
 * handleCodes() changes the colours. The current colours and the span list are shared with
 * addText(), so the order of calls decides both the order and the colours of the spans.
 */
#include "util/ansi_parser.h"

void AnsiParser::parse(const QString &text)
{
    enum class State { Plain, AfterEscape, Parameters };
    State state = State::Plain;
    QString buffer;
    QString escape;
    QList<int> params;
    int number = 0;

    for (const QChar c : text) {
        switch (state) {
        case State::Plain:
            if (c == QChar(27)) {
                escape = QString(c);
                params.clear();
                number = 0;
                state = State::AfterEscape;
            } else {
                buffer += c;
            }
            break;
        case State::AfterEscape:
            escape += c;
            if (c == QLatin1Char('[')) {
                state = State::Parameters;
            } else {
                // ESC without a following '[' starts no sequence, so both characters go back into
                // the visible text.
                buffer += escape;
                state = State::Plain;
            }
            break;
        case State::Parameters:
            escape += c;
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                number = number * 10 + (c.unicode() - '0');
            } else if (c == QLatin1Char(';')) {
                params.append(number);
                number = 0;
            } else {
                // The buffered text was read under the old colours, so its span must be made
                // before handleCodes() runs. The emptiness check keeps back-to-back sequences from
                // leaving empty spans.
                if (!buffer.isEmpty()) {
                    _spans.append(createSpan(buffer));
                    buffer.clear();
                }
                if (c == QLatin1Char('m')) {
                    // No ';' follows the last number, so it is added here: "1;31m" stores 1 at the
                    // ';' and 31 at the 'm'. A bare "ESC [ m" adds 0, which resets the colours.
                    params.append(number);
                    handleCodes(params);
                } else {
                    buffer += escape;
                }
                state = State::Plain;
            }
            break;
        }
    }
    if (!buffer.isEmpty())
        _spans.append(createSpan(buffer));
}

void AnsiParser::addText(const QString &text, std::optional<QRgb> color)
{
    if (color)
        _currentForeground = *color;
    _spans.append(createSpan(text));
}

QRgb AnsiParser::paletteColor(int offset) const
{
    switch (offset) {
    case 1:
        return red;
    case 2:
        return green;
    case 3:
        return _isDarkMode ? yellow : orange;
    case 4:
        return blue;
    case 5:
        return _isDarkMode ? magenta : purple;
    case 6:
        return cyan;
    case 7:
        return _isDarkMode ? white : black;
    default:
        return black;
    }
}

void AnsiParser::handleCodes(QList<int> codes)
{
    if (codes.isEmpty())
        codes.append(0);
    // Codes apply from left to right, so "0;31" ends in red but "31;0" ends in the default
    // colours. Codes outside the branches, such as 1, change nothing.
    for (const int code : codes) {
        if (code == 0) {
            _currentForeground = black;
            _currentBackground = transparent;
        } else if (code >= 30 && code <= 37) {
            _currentForeground = paletteColor(code - 30);
        } else if (code == 39) {
            _currentForeground = black;
        } else if (code == 40 || code == 49) {
            _currentBackground = transparent;
        } else if (code >= 41 && code <= 47) {
            _currentBackground = paletteColor(code - 40);
        }
    }
}
