#pragma once
// The INI file beside the executable: where requests go. Read once at start-up, never written.
#include <optional>
#include <string>

namespace tgu {

inline constexpr const char* kIniSection = "Net";
inline constexpr const char* kIniAddressKey = "Address";
inline constexpr const char* kIniDefaultAddress = "230.10.10.11";
inline constexpr const char* kIniInterfaceKey = "Interface";
inline constexpr const char* kIniHistorySection = "History";
inline constexpr const char* kIniDatabaseKey = "Database";
inline constexpr const char* kIniStationSection = "Station";
inline constexpr const char* kIniImageSha256Key = "ImageSha256";
inline constexpr const char* kIniBatchKey = "Batch";

// The executable's path with its extension replaced by ".INI", or ".INI" appended when the file
// name has none.
std::string IniPathFor(const std::string& executablePath);

// The target address from the executable's INI file: the value as written (without one pair of
// enclosing double or single quotes), or the default when the file, the section or the key is
// missing. Section and key match in any letter case. A path
// that is not a regular file (a FIFO, a device, a directory) is not read: it counts as missing.
std::string ReadTargetAddress(const std::string& executablePath);

// The [Net] Interface value of the same INI file, as written: the local address of the interface
// that requests to a multicast group leave by. Nothing when the file, the section or the key is
// missing or the value is empty.
std::optional<std::string> ReadInterfaceSetting(const std::string& executablePath);

// The [History] Database value of the same INI file, as written: where the history goes ("off", a
// SQLite file or a PostgreSQL URL). Nothing when the file, the section or the key is missing or
// the value is empty.
std::optional<std::string> ReadHistoryDatabase(const std::string& executablePath);
// tgu-cli serve's keys of the same INI file, as written: [Serve] Listen=, FirmwareDir=,
// TokenFile=. Nothing when the file, the section or the key is missing or the value is empty.
inline constexpr const char* kIniServeSection = "Serve";
inline constexpr const char* kIniListenKey = "Listen";
inline constexpr const char* kIniFirmwareDirKey = "FirmwareDir";
inline constexpr const char* kIniTokenFileKey = "TokenFile";
std::optional<std::string> ReadServeSetting(const std::string& executablePath, const char* key);

// A [Station] value of the same INI file, as written (ImageSha256: the approved images; Batch:
// the work order). Nothing when the file, the section or the key is missing or the value is
// empty.
std::optional<std::string> ReadStationSetting(const std::string& executablePath, const char* key);
// The full path of the running executable.
std::string ExecutablePath();

}  // namespace tgu
