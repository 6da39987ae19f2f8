#pragma once

#include <QByteArray>

namespace rq4x0sim {

// What the firmware makes of the text the host sent. The firmware reads whole elements: "<WHO>"
// stands alone; anything else is an envelope "<ROOT>...</ROOT>", optionally followed by a line
// feed, and only an envelope naming this instrument's model (exactly, in upper case) is answered.
enum class Request {
    Junk, // bytes outside any element (line feeds, noise, a broken line), dropped
    Who, // "<WHO>"
    Version, // "<RQ460><VER>?</VER></RQ460>"
    SerialNumber, // "<RQ460><SERIALNUM>?</SERIALNUM></RQ460>"
    Root, // "<RQ460>?</RQ460>"
    Program, // "<RQ460><PROGRAM>TRUE</PROGRAM></RQ460>"
    Unknown, // another command in the instrument's own envelope
    ForeignEnvelope, // a well-formed envelope of another model or letter case
};

// An element longer than this without its closing tag is noise, not a request.
constexpr qsizetype kMaxRequestSize = 256; // bytes

struct TakenRequest
{
    Request request = Request::Junk;
    qsizetype consumed = 0; // 0: the front of the buffer is an unfinished request
};

// Looks at the front of `buffer` only; the caller removes `consumed` bytes and asks again.
// `ownRoot` is the model's element name as the host writes it: "RQ460" or "RQ410".
TakenRequest takeRequest(const QByteArray &buffer, const QByteArray &ownRoot);

// "<root><element>text</element></root>", the shape of every firmware reply.
QByteArray xmlReply(const QByteArray &root, const QByteArray &element, const QByteArray &text);

} // namespace rq4x0sim
