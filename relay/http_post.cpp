/*
 * Sends an HTTP/1.1 request over a raw socket, plain or TLS, optionally through a proxy named by
 * environment variables, reads the answer, and follows redirects. post loops over exchangeOnce.
 * Each exchange picks the proxy, then opens a Connection: name lookup, a connect with a time
 * limit, an optional CONNECT tunnel, and TLS through OpenSSL loaded at run time. It writes the
 * request with "Connection: close" and hands the socket to readAnswer. readAnswer reads the head
 * and body through a Reader over any ByteSource; parseAnswer feeds it from a string. Failures come
 * back as text in the error field, with completed left false.
 */
#include "relay/http_post.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/codepage.h"
#include "platform/unique_fd.h"

namespace qor::relay {

namespace {

// Error text parseUrl presets for every rejection, and that resolve reports for control
// characters.
constexpr std::string_view kBadUrl = "URL using bad/illegal format or missing URL";
// Most head bytes accepted before the blank line; it also bounds the proxy's CONNECT answer.
constexpr size_t kMaxHeaderBytes = 1 << 20;
// Used when the caller's connect timeout is zero or negative.
constexpr long kDefaultConnectTimeoutMs = 300000;

// OpenSSL, opened by name the first time an https URL needs it: an http exchange never loads it.
struct TlsLibrary {
  bool ok = false;
  std::string error;
// Each member is a pointer with the real function's type, so calls through it keep their argument
// checking.
#define QOR_TLS_FN(name) decltype(&::name) name = nullptr;
  QOR_TLS_FN(TLS_client_method)
  QOR_TLS_FN(SSL_CTX_new)
  QOR_TLS_FN(SSL_CTX_free)
  QOR_TLS_FN(SSL_CTX_set_default_verify_paths)
  QOR_TLS_FN(SSL_CTX_set_verify)
  QOR_TLS_FN(SSL_CTX_set_options)
  QOR_TLS_FN(SSL_new)
  QOR_TLS_FN(SSL_free)
  QOR_TLS_FN(SSL_set_fd)
  QOR_TLS_FN(SSL_ctrl)
  QOR_TLS_FN(SSL_set1_host)
  QOR_TLS_FN(SSL_get0_param)
  QOR_TLS_FN(SSL_connect)
  QOR_TLS_FN(SSL_read)
  QOR_TLS_FN(SSL_write)
  QOR_TLS_FN(SSL_get_error)
  QOR_TLS_FN(SSL_shutdown)
  QOR_TLS_FN(SSL_get_verify_result)
  QOR_TLS_FN(ERR_get_error)
  QOR_TLS_FN(ERR_error_string_n)
  QOR_TLS_FN(X509_verify_cert_error_string)
  QOR_TLS_FN(X509_VERIFY_PARAM_set1_ip_asc)
#undef QOR_TLS_FN

  static const TlsLibrary& get() {
    // A function-local static, built once on first use and reused for every later TLS connection.
    static const TlsLibrary lib;
    return lib;
  }

 private:
  // Tries libssl.so.3 first, then libssl.so. ok is true only when every listed symbol was found;
  // otherwise error holds the reason that startTls reports.
  TlsLibrary() {
    void* handle = nullptr;
    for (const char* name : {"libssl.so.3", "libssl.so"})
      if ((handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    if (!handle) {
      error = "SSL library not available";
      return;
    }
    // Kept open for the life of the process, which is one exchange.
    bool all = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      all = all && fn != nullptr;
    };
#define QOR_TLS_BIND(name) bind(name, #name);
    QOR_TLS_BIND(TLS_client_method)
    QOR_TLS_BIND(SSL_CTX_new)
    QOR_TLS_BIND(SSL_CTX_free)
    QOR_TLS_BIND(SSL_CTX_set_default_verify_paths)
    QOR_TLS_BIND(SSL_CTX_set_verify)
    QOR_TLS_BIND(SSL_CTX_set_options)
    QOR_TLS_BIND(SSL_new)
    QOR_TLS_BIND(SSL_free)
    QOR_TLS_BIND(SSL_set_fd)
    QOR_TLS_BIND(SSL_ctrl)
    QOR_TLS_BIND(SSL_set1_host)
    QOR_TLS_BIND(SSL_get0_param)
    QOR_TLS_BIND(SSL_connect)
    QOR_TLS_BIND(SSL_read)
    QOR_TLS_BIND(SSL_write)
    QOR_TLS_BIND(SSL_get_error)
    QOR_TLS_BIND(SSL_shutdown)
    QOR_TLS_BIND(SSL_get_verify_result)
    QOR_TLS_BIND(ERR_get_error)
    QOR_TLS_BIND(ERR_error_string_n)
    QOR_TLS_BIND(X509_verify_cert_error_string)
    QOR_TLS_BIND(X509_VERIFY_PARAM_set1_ip_asc)
#undef QOR_TLS_BIND
    ok = all;
    if (!ok) error = "SSL library not usable";
  }
};

// Host names are stored without brackets, so both dotted IPv4 and bare IPv6 text are recognised;
// the buffer fits either address.
bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Example: "u%40x" becomes "u@x". A '%' without two hex digits after it, as in "%4g", is kept as
// it stands. The hex helper folds letters to lowercase with 0x20.
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Encodes three bytes per step and pads with '='. Example: "ab" is 0x616200, giving "YWI=".
std::string base64(std::string_view in) {
  static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? digits[v & 63] : '=';
  }
  return out;
}

// The proxy's credentials from its URL, as a header line (empty without credentials).
std::string proxyAuthorization(const Url& proxy) {
  if (proxy.userinfo.empty()) return {};
  const size_t colon = proxy.userinfo.find(':');
  const std::string user = percentDecoded(proxy.userinfo.substr(0, colon));
  const std::string password =
      colon == std::string::npos ? std::string() : percentDecoded(proxy.userinfo.substr(colon + 1));
  return "Proxy-Authorization: Basic " + base64(user + ":" + password) + "\r\n";
}

// One connection, plain or TLS. Failures leave their description in error().
class Connection final : public ByteSource {
 public:
  // The socket itself is closed by fd_ after this body runs, so the TLS shutdown still has an open
  // descriptor.
  ~Connection() {
    if (ssl_) {
      tls_->SSL_shutdown(ssl_);
      tls_->SSL_free(ssl_);
    }
    if (ctx_) tls_->SSL_CTX_free(ctx_);
  }

  // Connects to the URL's host, or through the proxy: a tunnel for https, the plain connection to the
  // proxy for http.
  bool open(const Url& url, const std::optional<Url>& proxy, long connectTimeoutMs) {
    const Url& hop = proxy ? *proxy : url;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(hop.port);
    if (::getaddrinfo(hop.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
      error_ = (proxy ? "Could not resolve proxy: " : "Could not resolve host: ") + hop.host;
      return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    int lastErrno = ECONNREFUSED;
    for (addrinfo* a = found; a; a = a->ai_next) {
      UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
      if (fd.get() < 0) {
        lastErrno = errno;
        continue;
      }
      if (connectWithin(fd.get(), a, connectTimeoutMs, lastErrno)) {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        fd_ = std::move(fd);
        break;
      }
    }
    if (fd_.get() < 0) {
      error_ = "Failed to connect to " + hop.host + " port " + port + ": " + std::strerror(lastErrno);
      return false;
    }
    if (proxy && url.secure && !tunnel(url, *proxy)) return false;
    return !url.secure || startTls(url.host);
  }

  // Loops until all bytes are out, since both paths may write only part. A TLS write is capped at
  // 1<<30 bytes because its length is an int. MSG_NOSIGNAL turns a closed peer into an error
  // instead of a SIGPIPE.
  bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      long n;
      if (ssl_) {
        n = tls_->SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 30)));
        if (n <= 0) return tlsFailure("SSL write failed", static_cast<int>(n));
      } else {
        n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error_ = std::string("Failed sending data to the peer: ") + std::strerror(errno);
          return false;
        }
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Appends what arrives to out: > 0 bytes read, 0 at the end of the stream, < 0 on failure.
  long readSome(std::string& out) override {
    char buf[16384];
    for (;;) {
      long n;
      if (ssl_) {
        n = tls_->SSL_read(ssl_, buf, sizeof buf);
        if (n <= 0) {
          const int e = tls_->SSL_get_error(ssl_, static_cast<int>(n));
          if (e == SSL_ERROR_ZERO_RETURN) return 0;
          tlsFailure("SSL read failed", static_cast<int>(n));
          return -1;
        }
      } else {
        n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error_ = std::string("Recv failure: ") + std::strerror(errno);
          return -1;
        }
      }
      out.append(buf, static_cast<size_t>(n));
      return n;
    }
  }

  std::string error() const override { return error_; }

 private:
  // A non-blocking connect either succeeds at once or returns EINPROGRESS. Then poll waits for the
  // socket to become writable, and SO_ERROR holds the outcome. A poll timeout is reported as
  // ETIMEDOUT.
  static bool connectWithin(int fd, const addrinfo* a, long timeoutMs, int& err) {
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) {
      err = errno;
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeoutMs > 0 ? timeoutMs : kDefaultConnectTimeoutMs));
    while (r < 0 && errno == EINTR);
    if (r == 0) {
      err = ETIMEDOUT;
      return false;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      err = soError ? soError : errno;
      return false;
    }
    return true;
  }

  // The status is read after the first space: "HTTP/1.1 200 Connection established" gives 200. Any
  // 2xx passes, but only after the blank line that ends the head has arrived.
  bool tunnel(const Url& url, const Url& proxy) {
    std::string request = "CONNECT " + url.authority() + " HTTP/1.1\r\nHost: " + url.authority() + "\r\n";
    request += proxyAuthorization(proxy);
    request += "\r\n";
    if (!writeAll(request)) return false;
    // The proxy says nothing more until the TLS greeting, so reading up to the blank line takes no
    // byte of the tunnel.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxHeaderBytes) break;
      const long n = readSome(head);
      if (n < 0) return false;
      if (n == 0) break;
    }
    const size_t sp = head.find(' ');
    const long status =
        head.compare(0, 5, "HTTP/") == 0 && sp != std::string::npos ? std::atol(head.c_str() + sp + 1) : 0;
    if (status < 200 || status > 299 || head.find("\r\n\r\n") == std::string::npos) {
      error_ = "CONNECT tunnel failed, response " + std::to_string(status);
      return false;
    }
    return true;
  }

  // Peer verification uses the default trust store. IP hosts are checked as addresses; names are
  // sent for SNI and checked against the certificate. When the handshake fails and verification
  // did not succeed, the certificate error is reported instead of the generic one.
  bool startTls(const std::string& host) {
    tls_ = &TlsLibrary::get();
    if (!tls_->ok) {
      error_ = tls_->error;
      return false;
    }
    ctx_ = tls_->SSL_CTX_new(tls_->TLS_client_method());
    if (!ctx_) return tlsFailure("SSL context cannot be made", 0);
    // Servers often end an answer without the TLS closing message; the length headers tell a whole answer.
    tls_->SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    tls_->SSL_CTX_set_default_verify_paths(ctx_);
    tls_->SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = tls_->SSL_new(ctx_);
    if (!ssl_ || tls_->SSL_set_fd(ssl_, fd_.get()) != 1) return tlsFailure("SSL connection cannot be made", 0);
    if (isIpLiteral(host)) {
      tls_->X509_VERIFY_PARAM_set1_ip_asc(tls_->SSL_get0_param(ssl_), host.c_str());
    } else {
      tls_->SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
      tls_->SSL_set1_host(ssl_, host.c_str());
    }
    const int r = tls_->SSL_connect(ssl_);
    if (r == 1) return true;
    const long verify = tls_->SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      error_ = std::string("SSL certificate problem: ") + tls_->X509_verify_cert_error_string(verify);
      return false;
    }
    return tlsFailure("SSL connect error", r);
  }

  // Takes the first queued OpenSSL error, or the errno text when the call returned a negative
  // result. It always returns false, so callers can return its result.
  bool tlsFailure(const char* what, int result) {
    error_ = what;
    const unsigned long code = tls_->ERR_get_error();
    if (code) {
      char text[256];
      tls_->ERR_error_string_n(code, text, sizeof text);
      error_ += std::string(": ") + text;
    } else if (result < 0 && errno) {
      error_ += std::string(": ") + std::strerror(errno);
    }
    return false;
  }

  UniqueFd fd_;
  const TlsLibrary* tls_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
};

// Strips spaces and tabs at both ends, and also a carriage return at the end, left from CRLF lines
// split at '\n'.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Head {
  long status = 0;
  bool chunked = false;
  std::optional<unsigned long long> length;
  std::string location;
};

// The status line and the headers of one answer (without the blank line that ends them).
bool parseHead(std::string_view head, Head& out) {
  const size_t eol = head.find('\n');
  const std::string_view statusLine = trim(head.substr(0, eol));
  if (statusLine.substr(0, 5) != "HTTP/") return false;
  const size_t sp = statusLine.find(' ');
  if (sp == std::string_view::npos || statusLine.size() < sp + 4) return false;
  long status = 0;
  for (size_t k = sp + 1; k < sp + 4; ++k) {
    const char d = statusLine[k];
    if (d < '0' || d > '9') return false;
    status = status * 10 + (d - '0');
  }
  out = Head{};
  out.status = status;
  size_t at = eol == std::string_view::npos ? head.size() : eol + 1;
  while (at < head.size()) {
    size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = asciiLower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "transfer-encoding") {
      out.chunked = asciiLower(value).find("chunked") != std::string::npos;
    } else if (name == "content-length") {
      unsigned long long n = 0;
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos || value.size() > 18)
        return false;
      for (char d : value) n = n * 10 + static_cast<unsigned>(d - '0');
      if (out.length && *out.length != n) return false;  // two different lengths: no trustworthy answer
      out.length = n;
    } else if (name == "location") {
      out.location = std::string(value);
    }
  }
  return true;
}

using Answer = HttpAnswer;

// Unread data runs from pos to the end of buffer. failed tells a read error apart from a plain end
// of stream.
class Reader {
 public:
  explicit Reader(ByteSource& c) : c_(c) {}
  std::string buffer;
  size_t pos = 0;

  // At least n unread bytes in the buffer, or false at the end of the stream or on failure.
  bool ensure(size_t n) {
    while (buffer.size() - pos < n) {
      const long r = c_.readSome(buffer);
      if (r <= 0) {
        failed = r < 0;
        return false;
      }
    }
    return true;
  }
  // The unread bytes up to (not including) the next delimiter; pos moves past it.
  bool until(std::string_view delimiter, size_t limit, std::string_view& out) {
    size_t searchFrom = pos;
    for (;;) {
      const size_t at = buffer.find(delimiter, searchFrom);
      if (at != std::string::npos) {
        out = std::string_view(buffer).substr(pos, at - pos);
        pos = at + delimiter.size();
        return true;
      }
      if (buffer.size() - pos > limit) return false;
      searchFrom = buffer.size() >= delimiter.size() ? std::max(pos, buffer.size() - delimiter.size() + 1) : pos;
      const long r = c_.readSome(buffer);
      if (r <= 0) {
        failed = r < 0;
        return false;
      }
    }
  }
  bool failed = false;

 private:
  ByteSource& c_;
};

Answer exchangeOnce(const Url& url, std::string_view method, std::string_view contentType, std::string_view body,
                    bool withBody, const PostOptions& options) {
  Answer a;
  // A malformed proxy variable ends the exchange before any connection, with completed false.
  const std::optional<Url> proxy = proxyFor(url, a.error);
  if (!a.error.empty()) return a;
  Connection conn;
  if (!conn.open(url, proxy, options.connectTimeoutMs)) {
    a.error = conn.error();
    return a;
  }
  // Through a proxy, plain http names the whole URL; a tunnel carries the request as it is.
  const bool viaProxy = proxy && !url.secure;
  std::string request;
  request.reserve(256 + body.size());
  request.append(method).append(" ");
  if (viaProxy) request.append("http://").append(url.authority());
  request.append(url.target).append(" HTTP/1.1\r\nHost: ").append(url.authority());
  // Closing after each answer lets an answer with neither a length nor chunking end at the end of
  // the stream.
  request.append("\r\nAccept: */*\r\nConnection: close\r\n");
  if (viaProxy) request.append(proxyAuthorization(*proxy));
  if (withBody) {
    request.append("Content-Type: ").append(contentType).append("\r\n");
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n");
  if (withBody) request.append(body);
  if (!conn.writeAll(request)) {
    a.error = conn.error();
    return a;
  }
  return readAnswer(conn);
}

}  // namespace

// Skips interim 1xx heads, except 101, and reads the next one. A 101 or a status below 100 ends as
// "Weird server reply". 204 and 304 carry no body. Chunked coding takes precedence over a length.
// Without either, the body is everything up to the end of the stream.
HttpAnswer readAnswer(ByteSource& source) {
  HttpAnswer a;
  Reader in(source);
  Head head;
  for (;;) {
    std::string_view headText;
    if (!in.until("\r\n\r\n", kMaxHeaderBytes, headText)) {
      a.error = in.failed ? source.error() : "Empty reply from server";
      // An end of stream with some unparsed bytes is a malformed reply; with none, the reply was
      // empty.
      if (!in.failed && in.buffer.size() > in.pos) a.error = "Weird server reply";
      return a;
    }
    if (!parseHead(headText, head)) {
      a.error = "Weird server reply";
      return a;
    }
    a.status = head.status;
    // Interim answers (100 Continue and the like) precede the real one.
    if (head.status < 100 || head.status >= 200 || head.status == 101) break;
  }
  if (head.status < 200) {
    a.error = "Weird server reply";
    return a;
  }
  a.location = head.location;

  if (head.status == 204 || head.status == 304) {
    a.completed = true;
    return a;
  }
  if (head.chunked) {
    for (;;) {
      std::string_view sizeLine;
      if (!in.until("\r\n", 4096, sizeLine)) {
        a.error = in.failed ? source.error() : "transfer closed with outstanding read data remaining";
        return a;
      }
      // Chunk extensions after ';' are dropped. Example: "1a;x=y" is 26 bytes. The 15-digit cap
      // keeps the size within 60 bits.
      sizeLine = trim(sizeLine.substr(0, sizeLine.find(';')));
      unsigned long long size = 0;
      if (sizeLine.empty() || sizeLine.size() > 15) {
        a.error = "invalid chunk length";
        return a;
      }
      for (char d : sizeLine) {
        int v;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        else {
          a.error = "invalid chunk length";
          return a;
        }
        size = size * 16 + static_cast<unsigned>(v);
      }
      if (size == 0) break;  // trailers, if any, are of no interest: the connection closes
      // The two bytes after each chunk, its CRLF, are required and skipped without being checked.
      if (!in.ensure(size + 2)) {
        a.error = in.failed ? source.error() : "transfer closed with outstanding read data remaining";
        return a;
      }
      a.body.append(in.buffer, in.pos, size);
      in.pos += size + 2;
      // Drops consumed bytes once more than 64 KiB have been read, so a long chunked body does not
      // keep every raw byte twice.
      if (in.pos > 65536) {
        in.buffer.erase(0, in.pos);
        in.pos = 0;
      }
    }
  } else if (head.length) {
    if (!in.ensure(*head.length)) {
      const unsigned long long have = in.buffer.size() - in.pos;
      a.error = in.failed ? source.error()
                          : "transfer closed with " + std::to_string(*head.length - have) + " bytes remaining to read";
      return a;
    }
    a.body.assign(in.buffer, in.pos, *head.length);
  } else {
    // Asks for one byte more than is unread, so each pass reads until readSome reports the end or
    // a failure.
    while (in.ensure(in.buffer.size() - in.pos + 1)) {
    }
    if (in.failed) {
      a.error = source.error();
      return a;
    }
    a.body.assign(in.buffer, in.pos);
  }
  a.completed = true;
  return a;
}

// A piece size of 0 is taken as 1. Reads return 0 once the text is used up, which the parser
// treats as the end of the stream, and the error text is always empty.
HttpAnswer parseAnswer(std::string_view raw, size_t pieceBytes) {
  // Hands the bytes over in pieces, the way a socket may.
  class Pieces final : public ByteSource {
   public:
    Pieces(std::string_view raw, size_t piece) : raw_(raw), piece_(piece ? piece : 1) {}
    long readSome(std::string& out) override {
      const size_t n = std::min(piece_, raw_.size());
      out.append(raw_.substr(0, n));
      raw_.remove_prefix(n);
      return static_cast<long>(n);
    }
    std::string error() const override { return {}; }

   private:
    std::string_view raw_;
    size_t piece_;
  } pieces(raw, pieceBytes);
  return readAnswer(pieces);
}

namespace {

// "." and ".." steps of a path taken out, as a browser does before it asks (the query is left alone).
std::string withoutDotSegments(const std::string& target) {
  const size_t query = target.find('?');
  const std::string path = target.substr(0, query);
  std::vector<std::string> kept;
  size_t at = 1;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string step = path.substr(at, slash - at);
    const bool last = slash == path.size();
    if (step == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (step == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(step);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& step : kept) out += "/" + step;
  if (out.empty()) out = "/";
  return query == std::string::npos ? out : out + target.substr(query);
}

// The URL a Location header names, taken against the URL that answered.
std::optional<Url> resolve(const Url& base, const std::string& location, std::string& error) {
  const size_t scheme = location.find("://");
  if (scheme != std::string::npos && location.find_first_of("/?#") > scheme) return parseUrl(location, error);
  if (location.substr(0, 2) == "//") return parseUrl(std::string(base.secure ? "https:" : "http:") + location, error);
  Url next = base;
  if (!location.empty() && location.front() == '/') {
    next.target = location;
  } else {
    std::string dir = base.target.substr(0, base.target.find('?'));
    dir.erase(dir.rfind('/') + 1);
    next.target = dir + location;
  }
  if (const size_t hash = next.target.find('#'); hash != std::string::npos) next.target.erase(hash);
  next.target = withoutDotSegments(next.target);
  for (char c : next.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      error = std::string(kBadUrl);
      return std::nullopt;
    }
  return next;
}

}  // namespace

// Brackets any host containing ':' (an IPv6 address) and omits the scheme's default port. Example:
// "[::1]:8080".
std::string Url::authority() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == (secure ? 443 : 80) ? h : h + ":" + std::to_string(port);
}

std::optional<Url> parseUrl(std::string_view text, std::string& error) {
  error = std::string(kBadUrl);
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  const std::string scheme = asciiLower(text.substr(0, schemeEnd));
  if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos) return std::nullopt;
  if (scheme != "http" && scheme != "https") {
    error = "Unsupported protocol";
    return std::nullopt;
  }
  Url url;
  url.secure = scheme == "https";
  std::string_view rest = text.substr(schemeEnd + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view path = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) portText = after.substr(1);
  } else {
    const size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::nullopt;
  url.port = url.secure ? 443 : 80;
  url.portGiven = !portText.empty();
  if (!portText.empty()) {
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    url.port = std::stoi(std::string(portText));
    if (url.port < 1 || url.port > 65535) return std::nullopt;
  }
  if (const size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  url.target = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  error.clear();
  return url;
}

// A no_proxy entry matches the host itself or any host ending in "." plus the entry, with a
// leading dot ignored: "example.org" matches "a.example.org" but not "xexample.org". For http,
// only lowercase http_proxy is read before the all_proxy pair. For https, https_proxy comes first,
// then HTTPS_PROXY.
std::optional<Url> proxyFor(const Url& url, std::string& error) {
  error.clear();
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  std::string_view noProxy = env("no_proxy");
  if (noProxy.empty()) noProxy = env("NO_PROXY");
  const std::string host = asciiLower(url.host);
  while (!noProxy.empty()) {
    const size_t comma = noProxy.find(',');
    std::string entry = asciiLower(trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry == "*") return std::nullopt;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry ||
        (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
         host[host.size() - entry.size() - 1] == '.'))
      return std::nullopt;
  }
  std::string_view named = url.secure ? env("https_proxy") : env("http_proxy");
  if (named.empty() && url.secure) named = env("HTTPS_PROXY");
  if (named.empty()) named = env("all_proxy");
  if (named.empty()) named = env("ALL_PROXY");
  if (named.empty()) return std::nullopt;
  std::string text(named);
  // A proxy given without a scheme is taken as http; an https proxy is rejected.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  std::optional<Url> proxy = parseUrl(text, error);
  if (!proxy || proxy->secure) {
    error = "Unsupported proxy '" + std::string(named) + "'";
    return std::nullopt;
  }
  // A proxy with no explicit port uses 1080, not the http default 80 that parseUrl filled in.
  if (!proxy->portGiven) proxy->port = 1080;
  return proxy;
}

// Any non-redirect answer, such as a 500, counts as completed and returns its body. After 301, 302
// or 303 the next request is a GET without a body; 307 and 308 resend the same method and body.
// Example: with maxRedirects 2, the third redirect answer ends with the error. status always holds
// the last answer's status.
PostResult post(const Url& url, std::string_view contentType, std::string_view body, const PostOptions& options) {
  PostResult result;
  Url current = url;
  std::string_view method = "POST";
  bool withBody = true;
  for (int redirects = 0;; ++redirects) {
    Answer a = exchangeOnce(current, method, contentType, body, withBody, options);
    result.status = a.status;
    if (!a.completed) {
      result.error = std::move(a.error);
      return result;
    }
    const bool redirect =
        (a.status == 301 || a.status == 302 || a.status == 303 || a.status == 307 || a.status == 308) &&
        !a.location.empty();
    if (!redirect) {
      result.completed = true;
      result.body = std::move(a.body);
      return result;
    }
    if (redirects >= options.maxRedirects) {
      result.error = "Maximum (" + std::to_string(options.maxRedirects) + ") redirects followed";
      return result;
    }
    std::string error;
    std::optional<Url> next = resolve(current, a.location, error);
    if (!next) {
      result.error = error;
      return result;
    }
    current = *next;
    if (a.status != 307 && a.status != 308) {
      method = "GET";
      withBody = false;
    }
  }
}

}  // namespace qor::relay
