/*
 * Checks how travel tables get from JSON text or a file into memory, and which error each kind of
 * bad input gives. Parsing is tested on literals alone, while the load tests put real files, a
 * folder, a FIFO and a device link in a scratch folder that is removed when the test ends.
 * Failures are told apart by their kind (Io, Json or EmptyGrid) and by their display text, so a
 * change to that wording breaks these tests. The FIFO test also runs a helper thread, which must
 * be joined before anything can leave the test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support_tables.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_travel/table.hpp"

namespace tesk_travel {
namespace {

using testing_support::ScratchDir;

TEST(TravelTableParse, ObjectAndArrayFormsReadTheSameTable) {
  // The keys stand out of order, and the unknown `extra` holds a repeated key of its own; neither
  // may be refused. The array form has no keys, so position decides: name, depths, distances, P
  // times, S times.
  const char* object_form = R"({
    "s_times_s": [[0, 2.5], [1, 3]], "extra": {"a": 1, "a": 2},
    "name": "t", "depths_km": [0, 10.5], "distances_km": [0, 5],
    "p_times_s": [[0, 1.25], [0.5, 2]] } )";
  const char* array_form = R"(["t", [0, 10.5], [0, 5], [[0, 1.25], [0.5, 2]], [[0, 2.5], [1, 3]]])";
  for (const char* text : {object_form, array_form}) {
    SCOPED_TRACE(text);
    auto t = TravelTable::parse_json(text);
    ASSERT_TRUE(t.has_value()) << t.error().display();
    EXPECT_EQ(t->name, "t");
    EXPECT_EQ(t->depths_km, (std::vector<double>{0, 10.5}));
    EXPECT_EQ(t->distances_km, (std::vector<double>{0, 5}));
    EXPECT_EQ(t->p_times_s, (std::vector<std::vector<double>>{{0, 1.25}, {0.5, 2}}));
    EXPECT_EQ(t->s_times_s, (std::vector<std::vector<double>>{{0, 2.5}, {1, 3}}));
  }
}

TEST(TravelTableParse, RefusesBadDocuments) {
  struct Case {
    const char* text;
    TravelError::Kind kind;
    const char* fragment;  // expected inside the display text
  };
  // The first two texts are sound JSON with every field present, so they must get past the reader
  // and fail on the empty axis, as EmptyGrid rather than Json.
  const Case cases[] = {
      {R"({"name":"t","depths_km":[],"distances_km":[1],"p_times_s":[],"s_times_s":[]})",
       TravelError::Kind::EmptyGrid, "表为空或网格无效"},
      {R"({"name":"t","depths_km":[1],"distances_km":[],"p_times_s":[[]],"s_times_s":[[]]})",
       TravelError::Kind::EmptyGrid, "表为空或网格无效"},
      {R"({"name":"t","depths_km":[1],"distances_km":[1],"p_times_s":[[1]]})", TravelError::Kind::Json,
       "json: missing field `s_times_s`"},
      {R"({"name":"t","name":"u","depths_km":[1],"distances_km":[1],"p_times_s":[[1]],"s_times_s":[[1]]})",
       TravelError::Kind::Json, "duplicate field `name`"},
      {R"(["t",[1],[1],[[1]]])", TravelError::Kind::Json, "invalid length 4, expected struct TravelTable"},
      {R"(["t",[1],[1],[[1]],[[1]],6])", TravelError::Kind::Json, "invalid length 6"},
      {"42", TravelError::Kind::Json, "expected struct TravelTable"},
      {R"("table")", TravelError::Kind::Json, "expected struct TravelTable"},
      {R"({"name":"t","depths_km":["1"],"distances_km":[1],"p_times_s":[[1]],"s_times_s":[[1]]})",
       TravelError::Kind::Json, "depths_km"},
      {R"({"name":"t","depths_km":[1],"distances_km":[1],"p_times_s":[1],"s_times_s":[[1]]})",
       TravelError::Kind::Json, "p_times_s"},
      {R"({"name":7,"depths_km":[1],"distances_km":[1],"p_times_s":[[1]],"s_times_s":[[1]]})",
       TravelError::Kind::Json, "name"},
      {R"({"name":"t","depths_km":[1],"distances_km":[1],"p_times_s":[[1]],"s_times_s":[[1]]} x)",
       TravelError::Kind::Json, "json: "},
      {"", TravelError::Kind::Json, "json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = TravelTable::parse_json(c.text);
    // A failed ASSERT leaves the whole test function, so the first text that wrongly parses also
    // keeps the later cases from running.
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind, c.kind);
    EXPECT_NE(t.error().display().find(c.fragment), std::string::npos) << t.error().display();
  }
}

TEST(TravelTableLoad, ReportsFileErrorsAsIo) {
  ScratchDir dir;
  auto missing = TravelTable::load_json(dir.path() / "absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, TravelError::Kind::Io);
  EXPECT_EQ(missing.error().display(), "io: No such file or directory");

  auto folder = TravelTable::load_json(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, TravelError::Kind::Io);

  const auto file = dir.write("one.json", testing_support::one_point_json(3.0));
  auto ok = TravelTable::load_json(file);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  // Exact comparison works here: the helper writes 3.0 as "3.000000", which reads back as the same
  // double.
  EXPECT_EQ(ok->p_times_s[0][0], 3.0);
}

TEST(TravelTableLoad, RefusesFifosAndDevicesWithoutBlocking) {
  ScratchDir dir;
  const auto fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto device = dir.path() / "device.json";
  // Reading /dev/null gives empty text, which would end as a Json error; the message expected
  // below therefore shows that the file's type was refused first.
  std::filesystem::create_symlink("/dev/null", device);

  // Should a load block on the FIFO, this writer opens and closes the other
  // end so the test ends (with the wrong verdict) instead of hanging.
  std::atomic<bool> done{false};
  std::thread unblock([&] {
    while (!done) {
      // With O_NONBLOCK a write-only open of a FIFO fails at once while nobody reads it, hence the
      // retry every 50 ms. Once a reader is there, the open succeeds and the close gives that
      // reader end of file.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  auto from_fifo = TravelTable::load_json(fifo);
  // Only the FIFO bears the name: resolving falls back to it, and the engine
  // must still come back with an error rather than wait for a writer.
  auto engine = TravelEngine::load_named(dir.path(), "fifo", "", false);
  auto from_device = TravelTable::load_json(device);
  done = true;
  // The checks wait until after the join: an ASSERT returning earlier would destroy a joinable
  // std::thread, which terminates the program.
  unblock.join();

  for (const auto* result : {&from_fifo, &from_device}) {
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().display(), "io: not a regular file");
  }
  ASSERT_FALSE(engine.has_value());
  // The same text as from the direct load: the engine passes on the table's error instead of
  // reporting the name as not found.
  EXPECT_EQ(engine.error().display(), "io: not a regular file");
}

}  // namespace
}  // namespace tesk_travel
