// A fleet run's pieces: the report and its reading back, the file digest, the adapter list and
// the fleet options, the exit code, and the progress block.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "captured_stream.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "fleet/fleet_board.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_run.h"
#include "fleet/report_file_check.h"
#include "fleet/unicast_address.h"
#include "history/sha256.h"
#include "temp_dir.h"

namespace tgu::cli {
namespace {

using tgu::testing::TempDir;

// Binary, so the CR LF of a CSV row is seen as written. A missing file reads as empty text, so
// checks that look for something in it fail as they should.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so a
// reader on the next line sees the whole text.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets what the tests here vary and leaves the other fields at their defaults. The outcome and the
// exit code are given separately, so a test can also pair two that contradict each other, such as
// LocalFailure with 0.
ReportRow Row(const std::string& id, FleetOutcome outcome, int exit, std::string file = "fw.dvf") {
  ReportRow row;
  row.id = id;
  row.ip = "10.0.0.1";
  row.file = std::move(file);
  row.outcome = outcome;
  row.exit = exit;
  return row;
}

TEST(Sha256Test, KnownDigests) {
  const auto digest = [](const std::string& text) {
    // The digest is taken over unsigned bytes, so the characters are viewed as such without a
    // copy; the span must not outlive the text.
    return history::Sha256Hex(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks, the padding in the second.
  EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 55 and 56 bytes: the length field just fits, and just does not.
  EXPECT_EQ(digest(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  // SHA-256 adds one marker byte and an 8-byte length to the message. 55 + 1 + 8 is exactly one
  // block of 64, while 56 + 1 + 8 is 65 and needs a second block.
  EXPECT_EQ(digest(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(Sha256Test, FileDigestMatchesTheBytesAcrossChunks) {
  TempDir dir("sha");
  // 204,803 bytes: an odd length, so reading in chunks of any even size ends with a partial one,
  // and the last 64-byte block holds just 3 bytes.
  const std::string content(200 * 1024 + 3, 'x');
  WriteText(dir.Path() / "fw.dvf", content);
  EXPECT_EQ(history::FileSha256Hex((dir.Path() / "fw.dvf").string()),
            history::Sha256Hex(
                std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
  // A file that cannot be read gives no digest at all, and not the digest of empty input, which
  // would look like a valid one.
  EXPECT_FALSE(history::FileSha256Hex((dir.Path() / "missing").string()));
}

TEST(FleetReportTest, CsvAndJsonLinesRoundTripTheUnfinishedAdapters) {
  TempDir dir("report");
  // The writer and the reader both take the format from the name, so they must agree for capital
  // letters and for an extension that names neither format.
  for (const char* name : {"r.csv", "r.jsonl", "R.JSON", "r.txt"}) {
    const auto path = (dir.Path() / name).string();
    {
      // The inner scope closes the writer before the report is read back.
      ReportWriter writer(path);
      // A file name with every character CSV must quote.
      const std::string awkward = "fw, \"new\"\nimage.dvf";
      // Write returns a problem, or nothing when the row was written, so false means success here.
      EXPECT_FALSE(writer.Write(Row("00A1", FleetOutcome::Complete, 0, awkward)));
      EXPECT_FALSE(writer.Write(Row("00A3", FleetOutcome::AdapterError, 1, awkward)));
      EXPECT_FALSE(writer.Write(Row("00A4", FleetOutcome::NoAnswer, 3, awkward)));
      EXPECT_FALSE(writer.Write(Row("00A2", FleetOutcome::Complete, 0)));
      EXPECT_FALSE(writer.Write(Row("00A5", FleetOutcome::Interrupted, 4)));
      // Each row is on disk as soon as it is written.
      const std::string text = ReadText(path);
      EXPECT_NE(text.find("00A5"), std::string::npos) << name;
    }
    // Read back are the adapters whose outcome is not complete, in the order written. 00A1 and
    // 00A2 drop out, and an interrupted adapter counts as unfinished just like a failed one.
    const auto unfinished = ReadUnfinishedAdapters(path);
    // The message may ask the variant for its text because it is evaluated only when the assertion
    // fails, that is, when the variant does not hold the list.
    ASSERT_TRUE(std::holds_alternative<std::vector<AdapterId>>(unfinished))
        << name << ": " << std::get<std::string>(unfinished);
    EXPECT_EQ(std::get<std::vector<AdapterId>>(unfinished),
              (std::vector<AdapterId>{{0x00, 0xA3}, {0x00, 0xA4}, {0x00, 0xA5}}))
        << name;
  }
  EXPECT_EQ(ReportFormatFor("a.JsonL"), ReportFormat::JsonLines);
  EXPECT_EQ(ReportFormatFor("a.csv"), ReportFormat::Csv);
}

// A report deleted or replaced while the command runs would take every later row with it: the
// next row is a failure that says so, and the file put in its place is left alone. Where the
// system refuses to delete or replace an open file (Windows), the rows go on as before.
TEST(FleetReportTest, AReportDeletedOrReplacedDuringTheRunFailsAtTheNextRow) {
  TempDir dir("gone");
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    const auto path = (dir.Path() / (replace ? "replaced.csv" : "deleted.csv")).string();
    const auto other = dir.Path() / "other.csv";
    // The writer stays open while its file is deleted or replaced below; that is the situation
    // under test.
    ReportWriter writer(path);
    ASSERT_FALSE(writer.Write(Row("00A1", FleetOutcome::Complete, 0)));
    // With an error_code, a refusal by the system is recorded and not thrown, so the test can go
    // on with the branch for systems that protect an open file.
    std::error_code refused;
    if (replace) {
      // The stream is a temporary, so it is closed before the rename; the text is complete when
      // the file takes the report's place.
      std::ofstream(other) << "someone else's\n";
      std::filesystem::rename(other, path, refused);
    } else {
      std::filesystem::remove(path, refused);
    }
    const auto problem = writer.Write(Row("00A2", FleetOutcome::Complete, 0));
    // The file is still the writer's own, so the second row must have been written to it normally.
    if (refused) {
      EXPECT_FALSE(problem) << *problem;
      EXPECT_NE(ReadText(path).find("00A2"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, path + ": cannot be written: " +
                            (replace ? "it was replaced by another file while the command ran"
                                     : "it was deleted while the command ran"));
    // Every later row fails the same way, and nothing reaches the file in its place.
    EXPECT_TRUE(writer.Write(Row("00A3", FleetOutcome::Complete, 0)));
    if (replace) {
      EXPECT_EQ(ReadText(path), "someone else's\n");
    } else {
      // The failed rows must not bring the deleted report back as a new file with its first rows
      // missing.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST(FleetReportTest, CsvRowHasEveryColumn) {
  ReportRow row = Row("00A3", FleetOutcome::AdapterError, 1);
  row.sha256 = "ab12";
  row.recordsSent = 12;
  row.recordsTotal = 1000;
  row.retransmissions = 2;
  row.start = "2026-12-16T10:00:00.000Z";
  row.end = "2026-12-16T10:00:01.500Z";
  // Seconds are written with three decimals, so 1.5 appears as 1.500 in the row below.
  row.seconds = 1.5;
  row.detail = "programming aborted at record 12: record checksum error";
  row.networkInterface = "eth0 192.168.1.5";
  // Holds both a comma and quotes. CSV then puts the field in quotes and doubles those inside it,
  // while JSON escapes them with a backslash; both forms are checked below.
  row.batch = "WO-7, lot \"3\"";
  EXPECT_EQ(ReportCsvHeader(),
            "id,ip,file,sha256,records_sent,records_total,retransmissions,start,end,seconds,"
            "outcome,detail,exit,interface,batch");
  EXPECT_EQ(FormatReportRow(row, ReportFormat::Csv),
            "00A3,10.0.0.1,fw.dvf,ab12,12,1000,2,2026-12-16T10:00:00.000Z,"
            "2026-12-16T10:00:01.500Z,1.500,adapter-error,"
            "programming aborted at record 12: record checksum error,1,eth0 192.168.1.5,"
            "\"WO-7, lot \"\"3\"\"\"");
  // The text searched for ends in a closing brace, so it also fixes the batch as the last key, as
  // it is the last column in CSV.
  const std::string json = FormatReportRow(row, ReportFormat::JsonLines);
  EXPECT_NE(json.find(R"("interface":"eth0 192.168.1.5","batch":"WO-7, lot \"3\""})"),
            std::string::npos)
      << json;
  // A report written before the batch column, and one with it, are read back alike.
  for (const std::string& header :
       {std::string("id,ip,file,sha256,records_sent,records_total,retransmissions,start,end,"
                    "seconds,outcome,detail,exit,interface"),
        ReportCsvHeader()}) {
    // Under the older header the row has one field more than there are names, 15 against 14.
    // Columns are found by name, and the extra field must not make the row invalid.
    const std::string text = header + "\r\n" + FormatReportRow(row, ReportFormat::Csv) + "\r\n";
    const auto read = UnfinishedAdaptersFromText(text, ReportFormat::Csv, "old.csv");
    ASSERT_TRUE(std::holds_alternative<std::vector<AdapterId>>(read)) << header;
    EXPECT_EQ(std::get<std::vector<AdapterId>>(read).size(), 1u);
  }
  EXPECT_EQ(UtcTimestamp(std::chrono::system_clock::time_point(
                std::chrono::milliseconds(1'797'416'527'123))),
            "2026-12-16T10:22:07.123Z");
}

TEST(FleetReportTest, WhatIsNoReportIsSaidSo) {
  TempDir dir("badreport");
  const struct {
    const char* name;
    const char* text;
    const char* problem;
  } cases[] = {
      {"empty.csv", "", "is empty"},
      {"columns.csv", "adapter,result\r\n00A1,ok\r\n", "no \"id\" and \"outcome\" columns"},
      {"short.csv", "id,ip,outcome\r\n00A1,10.0.0.1\r\n", "row 2 has too few fields"},
      {"badid.csv", "id,outcome\r\nzz,no-answer\r\n", "'zz' is not an adapter ID"},
      // What a terminal would act on is shown, not sent to it.
      {"escape.csv", "id,outcome\r\n\x1B[2J,no-answer\r\n", "'\\x1B[2J' is not an adapter ID"},
      {"escape.jsonl", "{\"id\":\"a\\u001b]0;x\\u0007\",\"outcome\":\"no-answer\"}\n",
       "'a\\x1B]0;x\\x07' is not an adapter ID"},
      {"text.jsonl", "id,outcome\n", "line 1 is not a report row"},
      {"badid.jsonl", "{\"id\":\"0000\",\"outcome\":\"no-answer\"}\n",
       "'0000' is not an adapter ID"},
      {"blank.jsonl", "\n \r\n\t\n", "is empty"},
      {"blank.csv", "\r\n\n", "is empty"},
      {"number.jsonl", "{\"id\":161,\"outcome\":\"no-answer\"}\n", "line 1 is not a report row"},
      {"array.jsonl", "[\"id\",\"outcome\"]\n", "line 1 is not a report row"},
      {"trailing.jsonl", "{\"id\":\"00A1\",\"outcome\":\"no-answer\"} x\n",
       "line 1 is not a report row"},
  };
  for (const auto& test : cases) {
    // The name matters as well as the text, since its extension decides which of the two readers
    // is used.
    WriteText(dir.Path() / test.name, test.text);
    const auto result = ReadUnfinishedAdapters((dir.Path() / test.name).string());
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << test.name;
    EXPECT_NE(std::get<std::string>(result).find(test.problem), std::string::npos)
        << test.name << ": " << std::get<std::string>(result);
  }
  // A report that cannot be opened is told like a malformed one, as a message in the result.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      ReadUnfinishedAdapters((dir.Path() / "missing.csv").string())));
  // The writer has no result to return from its constructor, so a report that cannot be created is
  // an exception; later failures come back from Write.
  EXPECT_THROW(ReportWriter((dir.Path() / "no" / "such" / "dir.csv").string()), ReportError);
}

TEST(FleetReportTest, AByteOrderMarkInFrontIsReadAlikeInBothFormats) {
  // The three bytes of the UTF-8 byte order mark. Left in place they would become part of the
  // first column's name, and no \"id\" column would be found.
  const std::string mark = "\xEF\xBB\xBF";
  const struct {
    std::string text;
    ReportFormat format;
  } cases[] = {
      {mark + "id,outcome\r\n00A1,no-answer\r\n00A2,complete\r\n", ReportFormat::Csv},
      {mark + "{\"id\":\"00A1\",\"outcome\":\"no-answer\"}\n", ReportFormat::JsonLines},
  };
  for (const auto& test : cases) {
    const auto ids = UnfinishedAdaptersFromText(test.text, test.format, "r");
    ASSERT_TRUE(std::holds_alternative<std::vector<AdapterId>>(ids))
        << test.text << ": " << std::get<std::string>(ids);
    // Both cases give just 00A1: the CSV text also lists 00A2, but as complete.
    EXPECT_EQ(std::get<std::vector<AdapterId>>(ids), (std::vector<AdapterId>{{0x00, 0xA1}}))
        << test.text;
  }
}

TEST(FleetReportTest, AReportIsReadUpTo64MiB) {
  TempDir dir("size");
  // Sparse files: the size without the bytes on disk.
  const auto sized = [&dir](const char* name, std::uintmax_t size) {
    // Creates the file empty, since resize_file needs one that exists. The bytes added by the
    // resize read as zeros.
    std::ofstream(dir.Path() / name).close();
    std::filesystem::resize_file(dir.Path() / name, size);
    return (dir.Path() / name).string();
  };
  // At exactly 64 MiB, 67,108,864 bytes, the file is still read. It is then refused for its
  // content, and the message checked below tells that apart from a refusal for size.
  const auto atLimit = ReadUnfinishedAdapters(sized("limit.csv", 64 * 1024 * 1024));
  ASSERT_TRUE(std::holds_alternative<std::string>(atLimit));
  EXPECT_NE(std::get<std::string>(atLimit).find("not a tgu-cli report"), std::string::npos)
      << std::get<std::string>(atLimit);
  // One byte more is refused for its size, with a message that gives the limit and the reason for
  // it.
  const auto beyond = ReadUnfinishedAdapters(sized("beyond.csv", 64 * 1024 * 1024 + 1));
  ASSERT_TRUE(std::holds_alternative<std::string>(beyond));
  EXPECT_EQ(std::get<std::string>(beyond),
            (dir.Path() / "beyond.csv").string() +
                ": larger than any tgu-cli report (more than 64 MiB, where a report has one "
                "short row per adapter)");
}

#ifdef __linux__
// The kernel's high-water mark of the process's resident memory, in MiB; nothing when unknown.
std::optional<long> PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The label has six characters. stol skips the blanks after it and stops at the unit, which is
    // kB, so 20480 kB gives 20 MiB; the division drops the remainder.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  }
  return std::nullopt;
}

// Lowers the high-water mark to what the process holds now.
bool ResetPeakResident() {
  // Writing 5 to clear_refs resets the peak of resident memory to its current value. Nothing else
  // the test relies on is changed.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Without the flush the text could still be in the stream's buffer, and a refused write would
  // not show in the state returned below.
  clear.flush();
  return static_cast<bool>(clear);
}

TEST(FleetReportTest, ReadingAPathologicalReportTakesMemoryInProportionToItsText) {
  // 8 MiB of nesting or of empty fields would cost a value or a string each if kept: hundreds of
  // megabytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP()
      << "a sanitizer's shadow memory and quarantine make the peak no measure of the reader";
#endif
  // The units below are one byte each, so this is also 8,388,608 fields or levels of nesting. At
  // just 16 bytes apiece they would take 128 MiB, twice what the test allows.
  const std::size_t size = 8 * 1024 * 1024;
  const struct {
    std::string unit;
    ReportFormat format;
  } cases[] = {
      // Memory freed by one case stays with the process: the dearer case comes second.
      {",", ReportFormat::Csv},
      {"[", ReportFormat::JsonLines},
  };
  for (const auto& test : cases) {
    std::string text;
    while (text.size() < size) text += test.unit;
    // The peak is reset after the text has been built, so the growth of that string is not charged
    // to the reader. Where the system does not let the peak be reset or read, there is nothing to
    // compare.
    if (!ResetPeakResident() || !PeakResidentMiB()) GTEST_SKIP() << "no peak memory to measure";
    const long before = *PeakResidentMiB();
    EXPECT_TRUE(
        std::holds_alternative<std::string>(UnfinishedAdaptersFromText(text, test.format, "r")));
    // 64 MiB is eight times the text: room for a few working copies, but not for an object per
    // field.
    EXPECT_LT(*PeakResidentMiB() - before, 64) << test.unit;
  }
}
#endif

TEST(FleetReportTest, AnAdapterNamedTwiceInAReportIsProgrammedOnce) {
  TempDir dir("twice");
  // 00A1 and 00a1 are one adapter, because IDs are compared by value and not by spelling. Both of
  // its rows are unfinished, yet it is listed once.
  WriteText(dir.Path() / "r.csv", "id,outcome\n00A1,no-answer\n00A2,complete\n00a1,interrupted\n");
  const auto ids = ReadUnfinishedAdapters((dir.Path() / "r.csv").string());
  ASSERT_TRUE(std::holds_alternative<std::vector<AdapterId>>(ids));
  EXPECT_EQ(std::get<std::vector<AdapterId>>(ids), (std::vector<AdapterId>{{0x00, 0xA1}}));
  // In a JSON row the last of a repeated key counts, and a nested value's keys are not the row's.
  const auto repeated = UnfinishedAdaptersFromText(
      "{\"outcome\":\"complete\",\"detail\":{\"outcome\":\"x\"},\"id\":\"00A2\","
      "\"outcome\":\"no-answer\",\"x\":[{\"id\":\"00A3\"}],\"id\":\"00A1\"}",
      ReportFormat::JsonLines, "r");
  ASSERT_TRUE(std::holds_alternative<std::vector<AdapterId>>(repeated));
  // The later no-answer replaces complete and the later 00A1 replaces 00A2, while 00A3 and the
  // outcome x lie in nested values and are passed over. Had the first of the repeated keys
  // counted, the list would be empty.
  EXPECT_EQ(std::get<std::vector<AdapterId>>(repeated), (std::vector<AdapterId>{{0x00, 0xA1}}));
}

TEST(ReportFileCheckTest, TheReportWrittenIsAFileOfItsOwn) {
  TempDir dir("reportfiles");
  const auto path = [&dir](const char* name) { return (dir.Path() / name).string(); };
  WriteText(dir.Path() / "fw.dvf", "firmware");
  WriteText(dir.Path() / "old.csv", "id,outcome\r\n");
  // The links and the dotted path below all lead to files that exist under another name, so a
  // check that compares spellings would let them through.
  std::filesystem::create_hard_link(dir.Path() / "fw.dvf", dir.Path() / "linked.dvf");
  std::filesystem::create_directories(dir.Path() / "folder");
#ifndef _WIN32
  std::filesystem::create_symlink(dir.Path() / "fw.dvf", dir.Path() / "symlink.dvf");
#endif
  const std::string dotted = (dir.Path() / "." / "old.csv").string();
  // new.csv is asked for twice without overwrite, so the second of those cases also shows that the
  // check did not create the file. The cases with overwrite set show that the option does not lift
  // the refusals for input files, directories and devices.
  const struct {
    std::string report;
    bool overwrite;
    std::optional<std::string> failedFrom;
    const char* problem;  // nothing: the report may be written
  } cases[] = {
      {path("new.csv"), false, std::nullopt, nullptr},
      {path("new.csv"), false, dotted, nullptr},
      {path("old.csv"), true, std::nullopt, nullptr},
      {path("old.csv"), false, std::nullopt, "old.csv: exists; give --overwrite to replace it"},
      {path("fw.dvf"), true, std::nullopt, "is the firmware file"},
      {path("linked.dvf"), true, std::nullopt, "is the firmware file"},
      {path("old.csv"), true, dotted, "is the --failed-from report"},
      {path("folder"), true, std::nullopt, "folder: is a directory"},
#ifndef _WIN32
      {path("symlink.dvf"), true, std::nullopt, "is the firmware file"},
      {"/dev/null", true, std::nullopt, "/dev/null: not a regular file"},
#endif
  };
  for (const auto& test : cases) {
    const auto problem =
        CheckReportToWrite(test.report, test.overwrite, path("fw.dvf"), test.failedFrom);
    // A null problem stands for a report that may be written; the check then returns nothing.
    if (test.problem == nullptr) {
      EXPECT_EQ(problem, std::nullopt) << test.report;
    } else {
      // Has to end the test when there is no problem, because the next line dereferences it.
      ASSERT_TRUE(problem) << test.report;
      EXPECT_NE(problem->find(test.problem), std::string::npos) << *problem;
    }
  }
}

TEST(UnicastAddressTest, OnlyASingleAdaptersAddressIsUsable) {
  // Has two expected answers because loopback addresses are judged by where the command is aimed:
  // 127.x.x.x is usable when the host itself is loopback and refused otherwise.
  struct Case {
    IpAddress address;
    bool usableFromLoopbackHost;
    bool usableOtherwise;
  };
  const Case cases[] = {
      {{10, 0, 0, 161}, true, true},        {{1, 0, 0, 0}, true, true},
      {{223, 255, 255, 254}, true, true},   {{0, 0, 0, 0}, false, false},
      {{0, 1, 2, 3}, false, false},         {{127, 0, 0, 1}, true, false},
      {{127, 9, 9, 9}, true, false},        {{224, 0, 0, 1}, false, false},
      {{239, 255, 255, 255}, false, false}, {{240, 0, 0, 1}, false, false},
      {{255, 255, 255, 255}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatIpAddress(c.address));
    // The function returns a problem or nothing, so the negation reads as usable.
    EXPECT_EQ(!UnicastAddressProblem(c.address, true), c.usableFromLoopbackHost);
    EXPECT_EQ(!UnicastAddressProblem(c.address, false), c.usableOtherwise);
  }
  EXPECT_TRUE(HostIsLoopback("localhost"));
  EXPECT_TRUE(HostIsLoopback("127.0.0.2"));
  EXPECT_FALSE(HostIsLoopback("230.10.10.11"));
  EXPECT_FALSE(HostIsLoopback("10.0.0.1"));
}

TEST(FleetExitTest, ZeroOnlyWhenEveryAdapterCompleted) {
  // With several failures the highest code wins: 3 over 1, and 4 over 3. The order of the rows
  // does not matter, as the third case has the higher code first.
  const struct {
    std::vector<ReportRow> rows;
    int exit;
  } cases[] = {
      {{Row("1", FleetOutcome::Complete, 0), Row("2", FleetOutcome::Complete, 0)}, 0},
      {{Row("1", FleetOutcome::Complete, 0), Row("2", FleetOutcome::AdapterError, 1)}, 1},
      {{Row("1", FleetOutcome::NoAnswer, 3), Row("2", FleetOutcome::AdapterError, 1)}, 3},
      {{Row("1", FleetOutcome::Interrupted, 4), Row("2", FleetOutcome::NoAnswer, 3)}, 4},
      // A run that failed is never taken for success, whatever its code said.
      {{Row("1", FleetOutcome::LocalFailure, 0)}, 1},
  };
  for (const auto& test : cases) EXPECT_EQ(FleetExitCode(test.rows), test.exit);
  EXPECT_EQ(OutcomeOf(CommandResult{0, "", {}}, true), FleetOutcome::Complete);
  EXPECT_EQ(OutcomeOf(CommandResult{4, "interrupted", {}}, true), FleetOutcome::Interrupted);
  EXPECT_EQ(OutcomeOf(CommandResult{3, "", {}}, false), FleetOutcome::NoAnswer);
  EXPECT_EQ(OutcomeOf(CommandResult{2, "", {}}, false), FleetOutcome::LocalFailure);
}

// The board and the output write to the same captured stream, so a test can check the exact order
// of their bytes. The members depend on each other in the order declared: err_ comes from
// captured_ and output_ is built on err_.
class FleetBoardTest : public ::testing::Test {
 protected:
  using Clock = FleetBoard::Clock;
  ::tgu::testing::CapturedStream captured_;
  std::FILE* err_ = captured_.File();
  Output output_{OutputFormat::Text, false, err_, err_};
  // Times are passed to the board as arguments, so the tests move forward from this fixed point
  // without sleeping.
  const Clock::time_point t0_ = Clock::now();

  std::string Written() { return captured_.Text(); }
};

TEST_F(FleetBoardTest, OneLinePerRunningAdapterAndTheTotals) {
  // The 4 is the size of the fleet. In the totals line done, failed, running and to go must add up
  // to it.
  FleetBoard board(ProgressMode::Bar, output_, 4, err_);
  board.Started("00A1", t0_);
  board.Started("00B2", t0_);
  board.Stage("00B2", SessionStage::Programming);
  ProgramProgress progress;
  progress.running = true;
  progress.recordsSent = 51;
  progress.recordsTotal = 100;
  board.Progress("00B2", progress, t0_);
  progress.attempt = 2;
  board.Progress("00B2", progress, t0_ + std::chrono::seconds(5));
  // Counts as failed without ever having been started, so it has no line of its own. The totals
  // become 0 + 1 + 2 + 1 = 4.
  board.Skipped();  // one that never answered

  auto lines = board.Lines(t0_ + std::chrono::seconds(6));
  ASSERT_EQ(lines.size(), 3u);
  // 00A1 was started but given no stage, so it shows the stage every run begins with.
  EXPECT_EQ(lines[0], "00A1  capturing");
  // 51 of 100 fills 10 of the 20 places in the bar. The second try was reported at 5 s and the
  // lines are asked for at 6 s, so one second of the wait has passed and 4 s remain.
  EXPECT_EQ(lines[1],
            "00B2  programming  [##########----------]  record 51 of 100, try 2 of 5, "
            "next in 4 s");
  // The rate is taken over the time since the start: 51 records in 6 s are 8.5 a second, shown as
  // 8.
  EXPECT_EQ(lines[2], "fleet: 0 done, 1 failed, 2 running, 1 to go  8 records/s");

  progress.running = false;
  progress.recordsSent = 100;
  board.Progress("00B2", progress, t0_ + std::chrono::seconds(9));
  board.Finished("00B2", true);
  lines = board.Lines(t0_ + std::chrono::seconds(10));
  // The finished adapter loses its line, leaving 00A1 and the totals.
  ASSERT_EQ(lines.size(), 2u);
  // The records of a finished adapter still count towards the rate: 100 in 10 s give 10.
  EXPECT_EQ(lines[1], "fleet: 1 done, 1 failed, 1 running, 1 to go  10 records/s");
}

TEST_F(FleetBoardTest, TheBlockStepsAsideForALineAndComesBack) {
  FleetBoard board(ProgressMode::Bar, output_, 2, err_);
  // From here on the output asks the board to clear its block before a line is written and to draw
  // it again afterwards.
  output_.SetTransientLine(&board);
  board.Started("00A1", t0_);
  board.Tick(t0_);
  output_.Error("a line");
  // Unregistered before the test ends: the board is a local and is destroyed before output_, which
  // would be left with a dangling pointer. The expected text also shows that unregistering writes
  // nothing.
  output_.SetTransientLine(nullptr);
  // No newline follows the last line of the block, so the cursor rests on it. Erasing clears that
  // line with ESC[K, goes up with ESC[1A and clears the next; a block of two lines takes one step
  // up.
  const std::string text = Written();
  // Drawn (two lines), erased from the last line up, the line, drawn again.
  EXPECT_EQ(text,
            "\r00A1  capturing\x1b[K\n\rfleet: 0 done, 0 failed, 1 running, 1 to go\x1b[K"
            "\r\x1b[K\x1b[1A\r\x1b[K"
            "tgu-cli: a line\n"
            "\r00A1  capturing\x1b[K\n\rfleet: 0 done, 0 failed, 1 running, 1 to go\x1b[K");
}

}  // namespace
}  // namespace tgu::cli
