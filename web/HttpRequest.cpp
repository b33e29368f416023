// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/HttpRequest.h"

#include <QList>

namespace web {

namespace {

// RFC 9110 token characters (methods and header names).
bool isTokenChar(char c)
{
    // The ranges are spelled out so that the answer covers ASCII only and does not depend on the
    // locale.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// An empty text is no token, so callers need no length check of their own.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// The cast comes first because char may be signed: a byte such as 0xC3 would otherwise be negative
// and pass for a control character below 0x20. Tab counts as a control here, and callers that
// allow it say so.
bool isControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// Takes off only spaces and tabs at both ends. The result is a view into the same bytes, so it
// must not outlive them.
QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// The request in the result stays empty, whatever was read before the fault; only status and
// reason are filled in.
RequestHead bad(int status, const char *reason)
{
    RequestHead head;
    head.kind = RequestHead::Kind::Bad;
    head.status = status;
    head.reason = reason;
    return head;
}

// Splits at the first and the last space and leaves anything between them to the target check, so
// "GET  / HTTP/1.1" yields the target " /" and is refused there. *request is written only once the
// whole line has passed.
RequestHead parseRequestLine(QByteArrayView line, HttpRequest *request)
{
    // With a single space both searches find the same one, so "GET /" without a version fails the
    // test below, as does a line that starts with a space.
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    if (first <= 0 || last <= first)
        return bad(400, "malformed request line");
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, last - first - 1);
    const QByteArrayView version = line.sliced(last + 1);
    if (!isToken(method))
        return bad(400, "malformed method");
    // The size is tested before the indexing: in the eight characters of "HTTP/1.1", index 5 is
    // the major digit, 6 the dot and 7 the minor digit.
    if (!version.startsWith("HTTP/") || version.size() != 8 || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return bad(400, "malformed HTTP version");
    if (version[5] != '1')
        return bad(505, "only HTTP/1.0 and HTTP/1.1");
    if (target.isEmpty())
        return bad(400, "no request target");
    // Bytes from 0x80 up must arrive percent-encoded; nothing is decoded here, so path and query
    // keep their escapes.
    for (char c : target)
        if (isControl(c) || c == ' ' || static_cast<unsigned char>(c) >= 0x80)
            return bad(400, "malformed request target");
    QByteArrayView path = target;
    if (!target.startsWith('/')) {
        // The absolute form a proxy would send: only its path counts.
        const qsizetype scheme = target.indexOf("://");
        if (scheme <= 0)
            return bad(400, "malformed request target");
        const qsizetype slash = target.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArrayView("/") : target.sliced(slash);
    }
    const qsizetype question = path.indexOf('?');
    request->method = method.toByteArray();
    request->target = target.toByteArray();
    request->path = (question < 0 ? path : path.first(question)).toByteArray();
    request->query = question < 0 ? QByteArray() : path.sliced(question + 1).toByteArray();
    // A fragment is cut from the path only; target keeps it as sent.
    if (const qsizetype hash = request->path.indexOf('#'); hash >= 0)
        request->path.truncate(hash);
    request->minorVersion = version[7] - '0';
    // Complete here means only that the line was good. The caller looks for Bad and drops the
    // rest, as the request itself went out through the pointer.
    return RequestHead{RequestHead::Kind::Complete, 0, {}, 0, {}};
}

} // namespace

// Names are compared byte for byte. This works because parseRequestHead stores them in lower case,
// and it needs the caller to pass lower case too.
QByteArray HttpRequest::header(QByteArrayView lowerCaseName) const
{
    QByteArray value;
    for (const auto &[name, text] : headers) {
        if (name != lowerCaseName)
            continue;
        if (!value.isEmpty())
            value += ", ";
        value += text;
    }
    return value;
}

// Compares whole list items, so "keep-alive, Close" holds "close" but "closed" does not. Repeated
// headers count as one list, since header() joins them with commas.
bool HttpRequest::headerHasToken(QByteArrayView lowerCaseName, QByteArrayView token) const
{
    for (const QByteArray &part : header(lowerCaseName).split(','))
        if (trimmed(part).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// HTTP/1.0 connections end after one answer, even if the client asks for keep-alive. Later minor
// versions stay open unless told to close.
bool HttpRequest::keepAlive() const
{
    if (minorVersion == 0)
        return false;
    return !headerHasToken("connection", "close");
}

// Keeps nothing between calls: while the head is incomplete, the caller passes the buffer again
// from its start with more bytes in it, and the lines are read anew.
RequestHead parseRequestHead(QByteArrayView buffer)
{
    RequestHead head;
    HttpRequest &request = head.request;
    qsizetype position = 0;
    bool requestLineSeen = false;
    int emptyLinesBefore = 0;
    int lines = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf('\n', position);
        if (end < 0) {
            if (buffer.size() > MAX_HEAD_BYTES)
                return bad(431, "request header larger than 16 KiB");
            return head; // Incomplete
        }
        // Position and end count from the start of the buffer, so the limit covers all lines
        // together. A head of exactly 16384 bytes still passes.
        if (end + 1 > MAX_HEAD_BYTES)
            return bad(431, "request header larger than 16 KiB");
        QByteArrayView line = buffer.sliced(position, end - position);
        position = end + 1;
        // Only one CR belongs to the line end. A second one, as in CR CR LF, stays in the line and
        // is refused next.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.contains('\r') || line.contains('\0'))
            return bad(400, "stray CR or NUL in the request header");
        if (!requestLineSeen) {
            // A client may send an empty line or two after a previous request's body.
            if (line.isEmpty()) {
                if (++emptyLinesBefore > 2)
                    return bad(400, "empty lines instead of a request");
                continue;
            }
            const RequestHead parsed = parseRequestLine(line, &request);
            if (parsed.kind == RequestHead::Kind::Bad)
                return parsed;
            requestLineSeen = true;
            continue;
        }
        if (line.isEmpty())
            break;
        // The request line and the closing empty line are not counted.
        if (++lines > MAX_HEADER_LINES)
            return bad(431, "more than 100 header lines");
        if (line.front() == ' ' || line.front() == '\t')
            return bad(400, "folded header line");
        // The first colon divides, so a value such as "localhost:8080" keeps its own. A space
        // before the colon is no token character, which refuses "Host : a".
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon)))
            return bad(400, "malformed header line");
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        for (char c : value)
            if (isControl(c) && c != '\t')
                return bad(400, "control character in a header value");
        request.headers.emplace_back(line.first(colon).toByteArray().toLower(), value.toByteArray());
    }
    // Counts any empty lines skipped at the front as well, so the next request starts exactly
    // here: "GET / HTTP/1.1", "Host: a" and the empty line, each with CR LF, make 16 + 9 + 2 = 27.
    head.length = position;

    // Counted entry by entry, because header() would join two Host headers into one value and hide
    // the second.
    int hosts = 0;
    for (const auto &entry : request.headers)
        hosts += entry.first == "host" ? 1 : 0;
    if (request.minorVersion == 1 && hosts != 1)
        return bad(400, "an HTTP/1.1 request needs exactly one Host header");
    if (hosts > 1)
        return bad(400, "more than one Host header");
    // The page sends no body; one announced is refused before a byte of it is read.
    if (!request.header("transfer-encoding").isEmpty())
        return bad(413, "this server takes no request body");
    for (const auto &[name, value] : request.headers) {
        if (name != "content-length")
            continue;
        // Each Content-Length is checked by itself. The first character must be a digit, which
        // refuses a sign, and a number too large for 64 bits fails the conversion. Zero announces
        // no body and passes.
        bool ok = false;
        const qulonglong length = value.toULongLong(&ok);
        if (!ok || value.isEmpty() || value.front() < '0' || value.front() > '9')
            return bad(400, "malformed Content-Length");
        if (length != 0)
            return bad(413, "this server takes no request body");
    }
    head.kind = RequestHead::Kind::Complete;
    return head;
}

} // namespace web
