#pragma once
// The passwords in a history location, found as conservatively as the text allows, so that no part
// of one reaches a message: not through the location as we show it, and not through a text of
// libpq's that quotes the location or a piece of it. A URL that the user may have meant otherwise
// than libpq reads it (an '@' or '/' not percent-encoded) is refused before libpq sees it: libpq
// would split the password and quote the pieces as a host, a port or a database.
#include <optional>
#include <string>
#include <string_view>

namespace tgu::history {

// Whether the text begins as a URL of any scheme does: "name://".
bool StartsWithUrlScheme(std::string_view text);

// The location with every password replaced by "***": in a URL, from after the first ':' of the
// part after "://" up to its last '@', and every query parameter whose name (percent-decoded)
// holds "password"; in a text that does not begin as a URL, also the value after every such key and
// its '='. The only form of a location that
// may appear in a message.
std::string MaskPassword(std::string_view location);

// A text from elsewhere (a libpq error or notice) with the location in it shown masked, and every
// password of the location, as written and as decoded, replaced by "***".
std::string MaskPasswordIn(std::string_view text, std::string_view location);

// Why a PostgreSQL URL's password cannot be handed to libpq as the user wrote it: it cannot be
// told where the password ends as libpq would read it, or its percent-encoding is broken. Nothing
// when it can.
std::optional<std::string> PasswordProblem(std::string_view location);

}  // namespace tgu::history
