#pragma once
// A byte stream, plain TCP or TLS over it, for the WebSocket stream to sit on.

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tesk_net::detail {


// A plain or a TLS connection behind one type: the WebSocket code over it is
// compiled once for both kinds instead of once each, which was most of the
// compile time of the files that hold it. Reads and writes take at most the
// first kMaxBuffers buffers of a sequence, as a partial read or write may.
class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using IoHandler = boost::asio::any_completion_handler<void(boost::beast::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::beast::error_code)>;
  static constexpr std::size_t kMaxBuffers = 16;
  template <class Buffer>
  struct Buffers {
    std::array<Buffer, kMaxBuffers> items{};
    std::size_t count = 0;
    const Buffer* begin() const { return items.data(); }
    const Buffer* end() const { return items.data() + count; }
  };

  struct Base {
    virtual ~Base() = default;
    virtual executor_type executor() = 0;
    virtual boost::asio::ip::tcp::socket& socket() = 0;
    virtual void read_some(const Buffers<boost::asio::mutable_buffer>& buffers, IoHandler handler) = 0;
    virtual void write_some(const Buffers<boost::asio::const_buffer>& buffers, IoHandler handler) = 0;
    virtual void teardown(boost::beast::role_type role, boost::beast::error_code& ec) = 0;
    virtual void async_teardown(boost::beast::role_type role, DoneHandler handler) = 0;
  };

  template <class Stream>
  struct Impl final : Base {
    template <class... Args>
    explicit Impl(Args&&... args) : stream(std::forward<Args>(args)...) {}
    executor_type executor() override { return stream.get_executor(); }
    boost::asio::ip::tcp::socket& socket() override { return boost::beast::get_lowest_layer(stream).socket(); }
    void read_some(const Buffers<boost::asio::mutable_buffer>& buffers, IoHandler handler) override {
      stream.async_read_some(buffers, on_stream(std::move(handler)));
    }
    void write_some(const Buffers<boost::asio::const_buffer>& buffers, IoHandler handler) override {
      stream.async_write_some(buffers, on_stream(std::move(handler)));
    }
    void teardown(boost::beast::role_type role, boost::beast::error_code& ec) override {
      using boost::beast::websocket::teardown;
      teardown(role, stream, ec);
    }
    void async_teardown(boost::beast::role_type role, DoneHandler handler) override {
      using boost::beast::websocket::async_teardown;
      async_teardown(role, stream, on_stream(std::move(handler)));
    }
    // The stream's operations run and post their steps on the stream's own
    // executor: Boost 1.81's erased handler's executor cannot be asked never
    // to block, which posting needs.
    template <class Handler>
    auto on_stream(Handler handler) {
      return boost::asio::bind_executor(stream.get_executor(), std::move(handler));
    }
    Stream stream;
  };

  explicit AnyStream(std::unique_ptr<Base> impl) : impl_(std::move(impl)), executor_(impl_->executor()) {}

  executor_type get_executor() const noexcept { return executor_; }
  boost::asio::ip::tcp::socket& socket() { return impl_->socket(); }
  Base& impl() { return *impl_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [](IoHandler handler, Base* impl, const Buffers<boost::asio::mutable_buffer>& first) {
          impl->read_some(first, std::move(handler));
        },
        token, impl_.get(), gather<boost::asio::mutable_buffer>(buffers));
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [](IoHandler handler, Base* impl, const Buffers<boost::asio::const_buffer>& first) {
          impl->write_some(first, std::move(handler));
        },
        token, impl_.get(), gather<boost::asio::const_buffer>(buffers));
  }

 private:
  template <class Buffer, class Sequence>
  static Buffers<Buffer> gather(const Sequence& sequence) {
    Buffers<Buffer> out;
    for (auto it = boost::asio::buffer_sequence_begin(sequence);
         it != boost::asio::buffer_sequence_end(sequence) && out.count < kMaxBuffers; ++it) {
      out.items[out.count++] = Buffer(*it);
    }
    return out;
  }

  std::unique_ptr<Base> impl_;
  executor_type executor_;
};

// Found by the WebSocket stream's closing handshake.
inline void teardown(boost::beast::role_type role, AnyStream& stream, boost::beast::error_code& ec) {
  stream.impl().teardown(role, ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, AnyStream& stream, Handler&& handler) {
  stream.impl().async_teardown(role, AnyStream::DoneHandler(std::forward<Handler>(handler)));
}

// Closes the socket when the WebSocket stream gives up on a timeout.
inline void beast_close_socket(AnyStream& stream) {
  boost::beast::error_code ignored;
  stream.socket().close(ignored);
}

}  // namespace tesk_net::detail
