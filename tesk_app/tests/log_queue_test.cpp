#include "tesk_app/log_sinks.hpp"

#include "support/fake_log_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace quorvel::logging;
using namespace std::chrono_literals;
using quorvel::test::FakeLogFile;

TEST(FileQueue, WritesInOrderAndDropsTheNewLineWhenFull) {
  auto disk = std::make_shared<FakeLogFile::State>();
  auto queue = FileQueue::start(SafeFileWriter(std::make_unique<FakeLogFile>(disk)), 3);
  // Hold the worker inside the write of the first line.
  disk->hold(true);
  ASSERT_TRUE(queue->push("first\n"));
  disk->wait_for_blocked_writer();
  EXPECT_TRUE(queue->push("a\n"));
  EXPECT_TRUE(queue->push("b\n"));
  EXPECT_TRUE(queue->push("c\n"));
  EXPECT_FALSE(queue->push("dropped 1\n"));
  EXPECT_FALSE(queue->push("dropped 2\n"));
  EXPECT_EQ(queue->dropped(), 2u);
  disk->hold(false);
  EXPECT_TRUE(queue->drain(5s));
  const std::string out = disk->all();
  EXPECT_TRUE(out.starts_with("first\na\nb\nc\n")) << out;
  EXPECT_NE(out.find(" WARN quorvel::logging: log queue full, lines dropped count=2\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("dropped 1"), std::string::npos);
  queue->stop(1s);
}

TEST(FileQueue, StopWritesOutWhatWaitsAndLaterLinesAreDropped) {
  auto disk = std::make_shared<FakeLogFile::State>();
  auto queue = FileQueue::start(SafeFileWriter(std::make_unique<FakeLogFile>(disk)));
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(queue->push(fmt::format("line {}\n", i)));
  ASSERT_TRUE(queue->push("tail without end"));
  queue->stop(5s);
  const std::string out = disk->all();
  EXPECT_TRUE(out.starts_with("line 0\nline 1\n"));
  EXPECT_TRUE(out.ends_with("line 999\ntail without end")) << out.substr(out.size() - 40);
  EXPECT_FALSE(queue->push("after stop\n"));
  EXPECT_TRUE(queue->drain(10ms));
  queue->stop(1s);  // a second stop is harmless
}

TEST(FileQueue, StopReturnsInTimeWhenTheDiskHangs) {
  auto disk = std::make_shared<FakeLogFile::State>();
  auto queue = FileQueue::start(SafeFileWriter(std::make_unique<FakeLogFile>(disk)));
  disk->hold(true);
  ASSERT_TRUE(queue->push("stuck\n"));
  disk->wait_for_blocked_writer();
  const auto t0 = std::chrono::steady_clock::now();
  queue->stop(200ms);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 200ms);
  // The disk answers only once released below: a stop that waited for the
  // worker would hang, which the generous bound tells from a slow machine.
  EXPECT_LT(waited, 20s);
  EXPECT_FALSE(queue->drain(10ms));
  // The worker, left behind, finishes on its own once the disk answers.
  disk->hold(false);
  queue.reset();
  for (int i = 0; i < 200 && disk->all().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(disk->all(), "stuck\n");
}

}  // namespace
