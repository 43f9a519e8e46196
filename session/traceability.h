#pragma once
// What a production line asks of a run before it sends anything: that the image is an approved
// one, and that the batch is a text a record can carry. Every face checks its options here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/run_options.h"

namespace tgu::cli {

// A batch holds at most so many characters.
inline constexpr std::size_t kMaxBatchCharacters = 64;

// Why the text cannot be a batch: empty, longer than kMaxBatchCharacters characters, not UTF-8,
// or holding a control character. Nothing when it can.
std::optional<std::string> BatchProblem(std::string_view text);

// The digest in lower case, or nothing when the text is no SHA-256 (64 hex digits).
std::optional<std::string> ParseSha256(std::string_view text);
// The digests of a [Station] ImageSha256 value: separated by commas or blanks; the problem when
// one is no SHA-256 or none is given.
std::optional<std::string> ParseSha256List(std::string_view text,
                                           std::vector<std::string>& digests);

// The INI file's station settings merged into the options: its digests lock the approved images
// (the typed ones must be among them, and then narrow them), its batch is the default. The
// problem (bad input) when either is malformed or the command line widens the lock.
std::optional<std::string> ApplyStationSettings(RunOptions& options,
                                                const std::optional<std::string>& iniDigests,
                                                const std::optional<std::string>& iniBatch);

// Why the image with this digest must not be sent, naming both digests; nothing when it may.
std::optional<std::string> ImageNotApproved(const RunOptions& options, const std::string& file,
                                            const std::string& sha256);

}  // namespace tgu::cli
