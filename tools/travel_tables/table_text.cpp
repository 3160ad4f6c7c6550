#include "table_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tesk_util/num.hpp"

namespace travel_tables {
namespace {

void append_list(std::string& out, const std::vector<double>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += number_text(values[i]);
  }
  out += ']';
}

void append_grid(std::string& out, const std::vector<std::vector<double>>& rows) {
  out += "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    append_list(out, rows[i]);
    out += i + 1 < rows.size() ? ",\n" : "\n";
  }
  out += ']';
}

std::string fmt_errno(std::string_view step, const std::filesystem::path& target, int err) {
  std::string out(step);
  out += ' ';
  out += target.string();
  out += ": ";
  out += std::system_category().message(err);
  return out;
}

}  // namespace

std::string number_text(double v) {
  std::string s = tesk_util::num::fixed(v, 3);
  if (s == "-0.000") return "0";
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string write_table_json(const tesk_travel::TravelTable& table) {
  std::string out = "{\"name\":";
  out += nlohmann::json(table.name).dump();
  out += ",\n\"depths_km\":";
  append_list(out, table.depths_km);
  out += ",\n\"distances_km\":";
  append_list(out, table.distances_km);
  out += ",\n\"p_times_s\":";
  append_grid(out, table.p_times_s);
  out += ",\n\"s_times_s\":";
  append_grid(out, table.s_times_s);
  out += "}\n";
  return out;
}

tesk_util::Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text) {
  std::string tmpl = target.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return tesk_util::fail(fmt_errno("create a temporary file beside", target, errno));
  auto fail_and_clean = [&](std::string_view step, int err) -> tesk_util::Result<void> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return tesk_util::fail(fmt_errno(step, target, err));
  };
  // A resource file, read by whoever runs the program: not the 0600 of mkstemp.
  if (::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0) return fail_and_clean("set the mode of", errno);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_clean("write", errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail_and_clean("sync", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return tesk_util::fail(fmt_errno("close", target, err));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return tesk_util::fail(fmt_errno("replace", target, err));
  }
  return {};
}

}  // namespace travel_tables
