// Fuzzes the history's places as a user may write them wrong: a PostgreSQL URL with a password
// that holds what it should not, a password in a URL's query, a key=value text. The input is a
// form byte and then the user name, the password and the rest of the place, split by NUL bytes.
// Besides no crash and no undefined behaviour, it checks that no output (the place as shown, a
// refusal, libpq's own parser's texts as masked) holds the password, as written or decoded,
// unless the rest of the place holds it too; and that a place let through to libpq is read by it
// with the password where the masking looks for it: every secret libpq reads masks whole, and no
// other value libpq reads holds the password.
#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_location.h"
#include "history/password_mask.h"

namespace tgu::fuzz {
namespace {

using history::HistoryKind;

void Check(bool holds, const char* what, const std::string& location) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\nlocation: %s\n", what, location.c_str());
  std::abort();
}

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As libpq decodes a URL's value, leaving a broken '%' as it is. Written here again on purpose:
// the check must not share a fault with the masking's own decoder.
std::string Decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// A place, the password in it as the user meant it, and the place as it should be shown.
struct Place {
  std::string location;
  std::string password;
  std::string ideal;
};

std::vector<std::string> Fields(std::string_view input) {
  std::vector<std::string> fields(3);
  std::size_t field = 0;
  for (const char c : input) {
    if (c == '\0' && field + 1 < fields.size()) {
      ++field;
    } else {
      fields[field] += c;
    }
  }
  return fields;
}

std::string Without(std::string text, std::string_view characters) {
  std::string kept;
  for (const char c : text) {
    if (characters.find(c) == std::string_view::npos) kept += c;
  }
  return kept;
}

// 0: scheme://user:PASSWORD@rest; 1: scheme://rest?password=PASSWORD; 2: rest password=PASSWORD.
Place MakePlace(std::uint8_t form, std::vector<std::string> fields) {
  const std::string scheme = form & 0x10 ? "postgres://" : "postgresql://";
  std::string& user = fields[0];
  std::string& password = fields[1];
  std::string& rest = fields[2];
  switch (form % 3) {
    case 0:
      // A ':' in the user name would leave no telling where the user meant the password to start.
      user = Without(user, ":");
      return {scheme + user + ":" + password + "@" + rest, password,
              scheme + user + ":***@" + rest};
    case 1:
      // An '&' ends the value as the user wrote it.
      password = password.substr(0, password.find('&'));
      return {scheme + rest + "?password=" + password, password, scheme + rest + "?password=***"};
    default: {
      // No quote or backslash in the rest that could take the password into another value, and
      // no scheme in front that would make it a URL.
      rest = "host=x " + Without(rest, "'\\");
      std::string quoted = "'";
      for (const char c : password) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
      }
      quoted += "'";
      return {rest + " password=" + quoted, password, rest + " password=***"};
    }
  }
}

// The password's forms that must not show, with the condition that the ideal output does not
// hold them either (else they are there for another reason).
std::vector<std::string> Forms(const Place& place) {
  std::vector<std::string> forms;
  for (const std::string& form : {place.password, Decoded(place.password)}) {
    if (form.empty() || Holds(form, "*") || Holds(place.ideal, form) ||
        Holds(Decoded(place.ideal), form)) {
      continue;
    }
    forms.push_back(form);
  }
  return forms;
}

void CheckHidden(std::string_view output, const Place& place, const char* what) {
  for (const std::string& form : Forms(place)) Check(!Holds(output, form), what, place.location);
}

bool IsSecretKey(std::string_view key) {
  return key == "password" || key == "sslpassword";
}

// What libpq's parser makes of the place, as the store would give it to libpq.
void CheckLibpq(const Place& place) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(place.location.c_str(), &error);
  if (error != nullptr) {
    CheckHidden(history::MaskPasswordIn(error, place.location), place,
                "the password in libpq's text as masked");
    PQfreemem(error);
  }
  if (options == nullptr) return;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || *option->val == '\0') continue;
    if (IsSecretKey(option->keyword)) {
      const auto masked = history::MaskPasswordIn(option->val, place.location);
      Check(masked.find_first_not_of('*') == std::string::npos,
            "libpq reads a password that the masking does not know", place.location);
    } else {
      CheckHidden(option->val, place, "libpq reads the password as another value");
    }
  }
  PQconninfoFree(options);
}

void CheckPlace(const Place& place) {
  const std::string masked = history::MaskPassword(place.location);
  CheckHidden(masked, place, "the password in the place as shown");
  const auto location = history::ParseHistoryLocation(place.location);
  if (!location) return;
  const auto problem = history::HistoryLocationProblem(*location);
  if (problem) {
    Check(problem->starts_with(masked + ": "), "a refusal that does not show the place masked",
          place.location);
    return;
  }
  // Only a server's URL ever reaches libpq.
  if (location->kind == HistoryKind::Postgres) CheckLibpq(place);
}

}  // namespace
}  // namespace tgu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  // Any bytes as a place: nothing may crash.
  const std::string raw(input.substr(1));
  (void)tgu::history::MaskPassword(raw);
  (void)tgu::history::MaskPasswordIn(raw, raw);
  (void)tgu::history::PasswordProblem(raw);
  tgu::fuzz::CheckPlace(tgu::fuzz::MakePlace(static_cast<std::uint8_t>(input[0]),
                                             tgu::fuzz::Fields(input.substr(1))));
  return 0;
}
