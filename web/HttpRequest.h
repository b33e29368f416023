// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The head of one HTTP/1.x request, read by the server itself so that nothing unbounded is kept:
// at most MAX_HEAD_BYTES (request line and header lines together) and MAX_HEADER_LINES lines,
// and no body at all, as the page needs none. Lines end in CR LF or LF.

#include <QByteArray>
#include <QByteArrayView>

#include <utility>
#include <vector>

namespace web {

constexpr qsizetype MAX_HEAD_BYTES = 16 * 1024;
constexpr int MAX_HEADER_LINES = 100;

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as sent: "/index.html?x=1"
    QByteArray path;   // the target up to "?"
    QByteArray query;  // after "?"; empty without one
    int minorVersion = 1;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed

    // A header's value; repeated headers joined with ", ". Empty when absent.
    QByteArray header(QByteArrayView lowerCaseName) const;
    // Whether the header's comma-separated list holds `token` (any case).
    bool headerHasToken(QByteArrayView lowerCaseName, QByteArrayView token) const;
    // Whether the connection may carry another request after this one.
    bool keepAlive() const;
};

struct RequestHead
{
    enum class Kind { Incomplete, Complete, Bad };
    Kind kind = Kind::Incomplete;
    qsizetype length = 0; // Complete: the bytes of the head, its empty line included
    HttpRequest request;  // Complete
    int status = 0;       // Bad: the status to answer with (400, 413, 431, 501, 505)
    QByteArray reason;    // Bad: why, for the answer's text
};

// Reads the request head at the start of `buffer`. Incomplete while the head may still come
// (fewer than MAX_HEAD_BYTES without its end); Bad for anything malformed, too large or with a body.
RequestHead parseRequestHead(QByteArrayView buffer);

} // namespace web
