/*
 * Lets a test compare what was printed as a list of strings. The code that prints is pointed at
 * port(), the event loop runs until the sender has closed, and an entry of `tickets` then goes
 * through escPosTokens. The listener works by signals, so it collects nothing while a test blocks
 * the loop. The reader moves one index through the bytes and skips each known command with its
 * arguments, so these are not taken for text.
 */
#pragma once
// Test helpers for paper tickets: a loopback listener that plays the network
// printer (every connection's bytes, kept when the sender closes) and a reader
// that splits ESC/POS bytes into one readable token per command, so tickets
// are compared command by command.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <string>
#include <vector>

namespace kds::test {

class TicketListener {
public:
    TicketListener() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                // One buffer for each connection, shared by the two handlers below, so tickets
                // sent at the same time do not mix.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] { *buffer += socket->readAll(); });
                // Bytes that came in together with the close are read here before the ticket is
                // stored. Tickets are therefore in the order in which the connections ended, and a
                // connection that sent nothing adds an empty one.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    tickets.push_back(*buffer);
                    // The socket is still emitting its signal at this point, so it is deleted
                    // later by the event loop.
                    socket->deleteLater();
                });
                // Counted when a connection opens, so it can be ahead of the number of tickets.
                ++connections;
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

    std::vector<QByteArray> tickets;
    int connections = 0;

private:
    QTcpServer _server;
};

// "ESC @", "ESC a 49", "GS ! 17", "FS .", "LF", "T:<text bytes>",
// "GS v 0 0 x=72 y=30" (rows skipped), "?<hex>" for an unknown control byte.
inline std::vector<std::string> escPosTokens(const QByteArray& bytes) {
    std::vector<std::string> out;
    std::string text;
    // Ends the current run of text before a command's token is added, which keeps the tokens in
    // byte order. An empty run adds nothing.
    const auto flushText = [&] {
        if (!text.empty()) out.push_back("T:" + text);
        text.clear();
    };
    // Reads 0 past the end, so a command cut off at the end of the data gives zero arguments
    // instead of an access outside the array.
    const auto at = [&bytes](qsizetype i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned char b = at(i);
        // Bytes from 0x80 up count as text and are kept as they are, whatever the code page; 0x7F
        // is treated as a control byte.
        if (b >= 0x20 && b != 0x7F) {
            text.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        flushText();
        // Expects i on the last byte of the command's name, with the arguments right behind it.
        // For 1B 61 31, i is 1: the token is "ESC a 49" and i moves on by 2 to 3.
        const auto with = [&](const std::string& name, int arguments) {
            std::string token = name;
            for (int a = 1; a <= arguments; ++a) token += " " + std::to_string(at(i + a));
            out.push_back(token);
            i += 1 + arguments;
        };
        if (b == 0x0A) {
            out.push_back("LF");
            ++i;
        } else if (b == 0x1B) {
            const unsigned char c = at(i + 1);
            ++i;
            switch (c) {
            case '@': with("ESC @", 0); break;
            case 'a': with("ESC a", 1); break;
            case 'E': with("ESC E", 1); break;
            case '$': with("ESC $", 2); break;
            case ' ': with("ESC SP", 1); break;
            case 't': with("ESC t", 1); break;
            case 'd': with("ESC d", 1); break;
            // The number of arguments is not known here, so only the letter is skipped and the
            // bytes after it are read as ordinary input.
            default: out.push_back("?ESC " + std::to_string(c)); ++i;
            }
        } else if (b == 0x1D) {
            const unsigned char c = at(i + 1);
            ++i;
            if (c == '!') with("GS !", 1);
            else if (c == 'V') with("GS V", 1);
            else if (c == 'v') {
                // Both sizes are sent low byte first: 72 and 0 give 72, while 0 and 1 give 256.
                const int x = at(i + 3) | (at(i + 4) << 8);
                const int y = at(i + 5) | (at(i + 6) << 8);
                out.push_back("GS v " + std::to_string(at(i + 1)) + " " + std::to_string(at(i + 2)) +
                              " x=" + std::to_string(x) + " y=" + std::to_string(y));
                // Skips the letter, two mode bytes and four size bytes, then y rows of x bytes: 7
                // + 72 * 30 = 2167 for the picture in the example above. The cast comes before the
                // multiplication because two 16-bit sizes can overflow an int.
                i += 7 + static_cast<qsizetype>(x) * y;
            } else {
                out.push_back("?GS " + std::to_string(c));
                ++i;
            }
        } else if (b == 0x1C) {
            const unsigned char c = at(i + 1);
            ++i;
            if (c == '.') with("FS .", 0);
            else if (c == '&') with("FS &", 0);
            else if (c == 'C') with("FS C", 1);
            else {
                out.push_back("?FS " + std::to_string(c));
                ++i;
            }
        } else {
            out.push_back("?" + std::to_string(b));
            ++i;
        }
    }
    // Text at the very end has no control byte after it to flush it and would otherwise be lost.
    flushText();
    return out;
}

} // namespace kds::test
