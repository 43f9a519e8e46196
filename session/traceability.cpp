/*
 * Validates the batch text and the approved image digests, merges station settings into the run's
 * options, and checks an image against the result. The checks return the problem as text, or
 * nothing when all is well. ApplyStationSettings has to run before ImageNotApproved, which reads
 * only the merged options. Digests are compared as plain strings, so both sides must be in the
 * lower case that ParseSha256 produces.
 */
#include "session/traceability.h"

#include <algorithm>
#include <cctype>

namespace tgu::cli {
namespace {

constexpr std::size_t kSha256HexDigits = 64;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kLastC1Control = 0x9F;

// The next character of UTF-8 text at `at`, advancing it; nothing for a byte sequence that is no
// well-formed UTF-8 (overlong forms and surrogates included).
std::optional<char32_t> NextCharacter(std::string_view text, std::size_t& at) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
  // the lead < 0x80 test.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller must make sure that at lies inside the text.
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // The smallest value is the least that needs this length: C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 << 6 | 0x29 gives 0xE9.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  // The position moves only on success; after a failure it still points at the bad sequence.
  at += length;
  return value;
}

}  // namespace

std::optional<std::string> BatchProblem(std::string_view text) {
  if (text.empty()) return std::string("the batch is empty");
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto character = NextCharacter(text, at);
    if (!character) return std::string("the batch is not UTF-8 text");
    // A control character would garble the screen and the records' readers.
    if (*character < 0x20 || (*character >= kDelete && *character <= kLastC1Control)) {
      return std::string("the batch holds a control character");
    }
    // Characters count, not bytes: a two-byte C3 A9 adds one.
    ++characters;
  }
  // Checked after the loop, so bad encoding or a control character is reported ahead of excess
  // length.
  if (characters > kMaxBatchCharacters) {
    return "the batch is longer than " + std::to_string(kMaxBatchCharacters) + " characters";
  }
  return std::nullopt;
}

std::optional<std::string> ParseSha256(std::string_view text) {
  if (text.size() != kSha256HexDigits) return std::nullopt;
  std::string digest;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digest;
}

std::optional<std::string> ParseSha256List(std::string_view text,
                                           std::vector<std::string>& digests) {
  // Earlier contents are dropped even on failure, when the list holds just the digests read before
  // the bad item.
  digests.clear();
  std::size_t at = 0;
  while (at < text.size()) {
    // With no separator left, find_first_of gives npos, which min turns into the text's end; at
    // then passes the end and the loop stops.
    const std::size_t end = std::min(text.find_first_of(", \t", at), text.size());
    const std::string_view item = text.substr(at, end - at);
    at = end + 1;
    // A comma followed by a space yields an empty item between them.
    if (item.empty()) continue;
    const auto digest = ParseSha256(item);
    if (!digest) return "'" + std::string(item) + "' is no SHA-256 (64 hex digits)";
    // Compared after lowering, so the same digest in another case is a duplicate.
    if (std::find(digests.begin(), digests.end(), *digest) == digests.end()) {
      digests.push_back(*digest);
    }
  }
  // A list that is empty or holds only separators is an error, so a setting left blank cannot pass
  // as no restriction.
  if (digests.empty()) return std::string("names no SHA-256");
  return std::nullopt;
}

std::optional<std::string> ApplyStationSettings(RunOptions& options,
                                                const std::optional<std::string>& iniDigests,
                                                const std::optional<std::string>& iniBatch) {
  if (iniDigests) {
    std::vector<std::string> locked;
    if (auto problem = ParseSha256List(*iniDigests, locked)) {
      return "the INI file's [Station] ImageSha256 " + *problem;
    }
    // The command line may narrow the station's list but not add to it: with A and B locked,
    // typing A leaves only A approved.
    for (const std::string& typed : options.imageSha256) {
      if (std::find(locked.begin(), locked.end(), typed) == locked.end()) {
        return "--image-sha256 " + typed +
               " is not among the images that the INI file's [Station] ImageSha256 approves: "
               "the station's settings are locked";
      }
    }
    if (options.imageSha256.empty()) options.imageSha256 = std::move(locked);
    options.imageSha256Locked = true;
  }
  // A batch already in the options wins, and the INI file's is then not even checked.
  if (!options.batch && iniBatch) {
    if (auto problem = BatchProblem(*iniBatch))
      return "the INI file's [Station] Batch: " + *problem;
    options.batch = *iniBatch;
  }
  return std::nullopt;
}

std::optional<std::string> ImageNotApproved(const RunOptions& options, const std::string& file,
                                            const std::string& sha256) {
  // With no digests listed, every image is accepted.
  if (options.imageSha256.empty()) return std::nullopt;
  if (std::find(options.imageSha256.begin(), options.imageSha256.end(), sha256) !=
      options.imageSha256.end()) {
    return std::nullopt;
  }
  std::string approved;
  for (const std::string& digest : options.imageSha256) {
    approved += (approved.empty() ? "" : ", ") + digest;
  }
  return file + " is not an approved image: its SHA-256 is " + sha256 + ", approved " +
         (options.imageSha256.size() == 1 ? "is " : "are ") + approved +
         (options.imageSha256Locked ? " ([Station] ImageSha256)" : "");
}

}  // namespace tgu::cli
