#pragma once
// Error values with a chain of context messages, returned in std::expected.
// A plain value type: safe to move between threads.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk_util {

class Error {
 public:
  Error() = default;
  explicit Error(std::string cause) { chain_.push_back(std::move(cause)); }

  // Wraps this error in an outer context ("read {path}").
  Error& context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // Outermost context first, the root cause last.
  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost message (the root cause), or "" for an empty error.
  std::string_view root_cause() const {
    return chain_.empty() ? std::string_view{} : std::string_view{chain_.back()};
  }
  // The outermost message alone.
  std::string_view message() const {
    return chain_.empty() ? std::string_view{} : std::string_view{chain_.front()};
  }
  // "outer: inner: cause".
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string cause) {
  return std::unexpected<Error>(Error(std::move(cause)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Adds an outer context to a failed result; a success passes unchanged.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) r.error().context(std::move(outer));
  return r;
}

}  // namespace tesk_util
