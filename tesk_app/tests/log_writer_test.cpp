#include "tesk_app/log_writer.hpp"

#include "support/fake_log_file.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quorvel::logging;
using quorvel::test::FakeLogFile;

struct FileWriterFixture : ::testing::Test {
  std::shared_ptr<FakeLogFile::State> disk = std::make_shared<FakeLogFile::State>();
  SafeFileWriter writer{std::make_unique<FakeLogFile>(disk)};
};

TEST_F(FileWriterFixture, CutsIntoMaskedLinesAndKeepsTheTailForLater) {
  EXPECT_FALSE(writer.write("a token=abc123 x\nAuthorization: Bearer eyJ.sig\npart"));
  ASSERT_EQ(disk->writes.size(), 2u);
  EXPECT_EQ(disk->writes[0], "a token=*** x\n");
  EXPECT_EQ(disk->writes[1], "Authorization: Bearer ***\n");
  EXPECT_FALSE(writer.write("ial\n"));
  ASSERT_EQ(disk->writes.size(), 3u);
  EXPECT_EQ(disk->writes[2], "partial\n");
  EXPECT_FALSE(writer.write("no end token=zz"));
  EXPECT_EQ(disk->writes.size(), 3u);
  EXPECT_FALSE(writer.flush());
  ASSERT_EQ(disk->writes.size(), 4u);
  EXPECT_EQ(disk->writes[3], "no end token=***");
}

TEST_F(FileWriterFixture, InvalidUtf8BecomesReplacementCharacterNotALostLine) {
  EXPECT_FALSE(writer.write("bad \xff\xfe byte\n"));
  ASSERT_EQ(disk->writes.size(), 1u);
  EXPECT_EQ(disk->writes[0], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte\n");
}

TEST_F(FileWriterFixture, OverlongBufferWithoutLineEndIsWrittenInOnePieceMasked) {
  std::string block = "token=secret ";
  block.resize(kLineBufferLimit, 'x');
  EXPECT_FALSE(writer.write(block));
  EXPECT_TRUE(disk->writes.empty());
  EXPECT_FALSE(writer.write("y"));  // 262,145 bytes now
  ASSERT_EQ(disk->writes.size(), 1u);
  EXPECT_EQ(disk->writes[0].size(), kLineBufferLimit + 1 - std::string("secret").size() + 3);
  EXPECT_TRUE(disk->writes[0].starts_with("token=*** xxx"));
  EXPECT_TRUE(disk->writes[0].ends_with("xy"));
}

TEST_F(FileWriterFixture, FailedWriteLosesThatLineAndReportsTheCountOnceTheDiskWorksAgain) {
  disk->set_failing(true);
  EXPECT_TRUE(writer.write("one\n"));
  EXPECT_TRUE(writer.write("two\nthree"));
  EXPECT_EQ(writer.unreported_lost_lines(), 2u);
  disk->set_failing(false);
  EXPECT_FALSE(writer.write("\nfour\n"));
  const std::string out = disk->all();
  EXPECT_NE(out.find(" WARN quorvel::logging: log lines lost while the log file could not be written count=2\n"),
            std::string::npos)
      << out;
  // The count comes first, then the lines that were kept, in order.
  EXPECT_TRUE(out.ends_with("count=2\nthree\nfour\n")) << out;
  EXPECT_EQ(writer.unreported_lost_lines(), 0u);
}

// A disk that fills up in the middle of a line keeps the piece that fitted.
// The next line that gets through must start a line of its own rather than
// be glued to that piece; a failure that wrote nothing adds no empty line.
TEST_F(FileWriterFixture, LineCutByAFullDiskIsEndedBeforeTheNextOne) {
  const std::string first = "2026-12-13 08:00:00.000  INFO a: first\n";
  EXPECT_FALSE(writer.write(first));
  disk->set_room(19);  // "2026-12-13 08:00:01" of the next line fits
  EXPECT_TRUE(writer.write("2026-12-13 08:00:01.000  INFO a: second\n"));
  EXPECT_TRUE(writer.write("2026-12-13 08:00:02.000  INFO a: third\n"));  // still full
  disk->set_room(std::nullopt);
  EXPECT_FALSE(writer.write("2026-12-13 08:00:03.000  INFO a: fourth\n"));
  const std::string out = disk->all();
  // The piece that fitted is ended; the count's line, stamped with the
  // clock's own time (any date), starts a line of its own.
  const std::string cut_piece = first + "2026-12-13 08:00:01\n";
  ASSERT_TRUE(out.starts_with(cut_piece)) << out;
  const std::string after_cut = out.substr(cut_piece.size(), out.find('\n', cut_piece.size()) - cut_piece.size());
  EXPECT_TRUE(after_cut.size() > 24 && after_cut[4] == '-' && after_cut[10] == ' ' && after_cut[13] == ':' &&
              after_cut.ends_with(" WARN quorvel::logging: log lines lost while the log file could not be written count=2"))
      << out;
  EXPECT_TRUE(out.ends_with("count=2\n2026-12-13 08:00:03.000  INFO a: fourth\n")) << out;
  EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;

  // A cut in the count's own line, and a line that fills the disk exactly.
  disk->set_room(0);
  EXPECT_TRUE(writer.write("fifth\n"));
  disk->set_room(10);
  EXPECT_TRUE(writer.write("sixth\n"));
  disk->set_room(std::nullopt);
  EXPECT_FALSE(writer.write("seventh\n"));
  disk->set_room(6);
  EXPECT_FALSE(writer.write("eight\n"));
  disk->set_room(std::nullopt);
  EXPECT_FALSE(writer.write("ninth\n"));
  const std::string later = disk->all().substr(out.size());
  const auto cut = later.find('\n');
  ASSERT_NE(cut, std::string::npos) << later;
  EXPECT_LE(cut, 10u) << later;
  EXPECT_TRUE(later.substr(0, cut).starts_with("2026-")) << later;
  EXPECT_TRUE(later.ends_with("count=2\nseventh\neight\nninth\n")) << later;
  EXPECT_EQ(later.find("\n\n"), std::string::npos) << later;
}

TEST(FileWriter, BufferStopsGrowingWhileTheDiskFailsAndCountsWhatItDrops) {
  auto disk = std::make_shared<FakeLogFile::State>();
  constexpr std::size_t kCap = 1u << 20;
  SafeFileWriter writer(std::make_unique<FakeLogFile>(disk), kCap);
  disk->set_failing(true);
  // Past the line limit every write tries the whole buffer, which keeps failing.
  const std::string piece(100'000, 'z');
  std::uint64_t refused = 0;
  std::size_t kept = 0;
  for (int i = 0; i < 40; ++i) {
    if (writer.write(piece) == std::errc::no_buffer_space) {
      ++refused;
    } else {
      kept += piece.size();
    }
  }
  EXPECT_EQ(kept, 1'000'000u);
  EXPECT_EQ(refused, 30u);
  // A line that no longer fits is dropped whole and counted as one line.
  const std::string line = std::string(60'000, 'd') + "\n";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(writer.write(line), std::errc::no_buffer_space);
  EXPECT_EQ(writer.unreported_lost_lines(), refused + 5);

  disk->set_failing(false);
  EXPECT_FALSE(writer.flush());
  const std::string out = disk->all();
  EXPECT_NE(out.find(fmt::format("count={}\n", refused + 5)), std::string::npos);
  EXPECT_EQ(out.size(), out.find('\n') + 1 + kept);
  EXPECT_EQ(writer.unreported_lost_lines(), 0u);
}

// The cap only bounds what piles up while the disk fails: a working disk
// takes a line of any length whole, before the failure and after it.
TEST(FileWriter, LineBeyondTheCapIsWrittenWholeWhileTheDiskWorks) {
  auto disk = std::make_shared<FakeLogFile::State>();
  constexpr std::size_t kCap = 1u << 20;
  SafeFileWriter writer(std::make_unique<FakeLogFile>(disk), kCap);
  const std::string body(kCap + 10, 'L');
  const std::string line = "token=abc " + body + "\n";

  EXPECT_FALSE(writer.write(line));
  // Compared as a truth value: a megabyte of difference is no help to read.
  EXPECT_TRUE(disk->all() == "token=*** " + body + "\n") << disk->all().size() << " bytes written";
  EXPECT_EQ(writer.unreported_lost_lines(), 0u);

  disk->set_failing(true);
  EXPECT_TRUE(writer.write("short\n"));
  EXPECT_EQ(writer.write(line), std::errc::no_buffer_space);
  EXPECT_EQ(writer.unreported_lost_lines(), 2u);

  disk->set_failing(false);
  EXPECT_FALSE(writer.write(line));
  const std::string out = disk->all();
  EXPECT_TRUE(out.ends_with("count=2\ntoken=*** " + body + "\n")) << out.size() << " bytes written";
  EXPECT_EQ(writer.unreported_lost_lines(), 0u);
}

// The error stream of a test: a file behind a descriptor.
struct Stream {
  quorvel::test::TempDir t;
  std::filesystem::path path = t.path() / "stderr";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ~Stream() { ::close(fd); }
  std::string text() const { return quorvel::test::read_file(path); }
};

TEST(ConsoleWriter, WritesMaskedLinesOnlyWhileSwitchedOn) {
  Stream err;
  std::atomic<bool> on{false};
  SafeStderr console(err.fd, &on);
  EXPECT_FALSE(console.write("hidden token=abc\n"));
  EXPECT_EQ(err.text(), "");
  on = true;
  EXPECT_FALSE(console.write("shown token=abc\nsecond\n"));
  EXPECT_EQ(err.text(), "shown token=***\nsecond\n");
  // A copy shares the buffer: a tail written through one is ended by the other.
  SafeStderr copy = console;
  EXPECT_FALSE(console.write("tail "));
  EXPECT_FALSE(copy.write("ends\n"));
  EXPECT_EQ(err.text(), "shown token=***\nsecond\ntail ends\n");
  EXPECT_FALSE(console.write("flushed"));
  EXPECT_FALSE(console.flush());
  EXPECT_TRUE(err.text().ends_with("tail ends\nflushed"));
}

TEST(ConsoleWriter, OverlongBufferIsWrittenWholeWhenOnAndDiscardedWhenOff) {
  Stream err;
  std::atomic<bool> on{false};
  SafeStderr console(err.fd, &on);
  const std::string block(kLineBufferLimit + 1, 'q');
  EXPECT_FALSE(console.write(block));
  EXPECT_FALSE(console.flush());
  EXPECT_EQ(err.text(), "");
  on = true;
  EXPECT_FALSE(console.write(block));
  EXPECT_EQ(err.text(), block);
}

TEST(ConsoleWriter, FailedWriteIsReported) {
  std::atomic<bool> on{true};
  SafeStderr console(-1, &on);
  EXPECT_TRUE(console.write("x\n"));
}

}  // namespace
