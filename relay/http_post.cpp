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
#include <cstring>
#include <memory>

namespace qor::relay {

namespace {

constexpr std::string_view kBadUrl = "URL using bad/illegal format or missing URL";
constexpr size_t kMaxHeaderBytes = 1 << 20;
constexpr long kDefaultConnectTimeoutMs = 300000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// OpenSSL, opened by name the first time an https URL needs it: an http exchange never loads it.
struct TlsLibrary {
  bool ok = false;
  std::string error;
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
    static const TlsLibrary lib;
    return lib;
  }

 private:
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

bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// One connection, plain or TLS. Failures leave their description in error().
class Connection {
 public:
  ~Connection() {
    if (ssl_) {
      tls_->SSL_shutdown(ssl_);
      tls_->SSL_free(ssl_);
    }
    if (ctx_) tls_->SSL_CTX_free(ctx_);
  }

  bool open(const Url& url, long connectTimeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
      error_ = "Could not resolve host: " + url.host;
      return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    int lastErrno = ECONNREFUSED;
    for (addrinfo* a = found; a; a = a->ai_next) {
      Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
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
      error_ = "Failed to connect to " + url.host + " port " + port + ": " + std::strerror(lastErrno);
      return false;
    }
    return !url.secure || startTls(url.host);
  }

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
  long readSome(std::string& out) {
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

  const std::string& error() const { return error_; }

 private:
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

  Fd fd_;
  const TlsLibrary* tls_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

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
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "transfer-encoding") {
      out.chunked = lower(value).find("chunked") != std::string::npos;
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

struct Answer {
  bool completed = false;
  long status = 0;
  std::string location;
  std::string body;
  std::string error;
};

class Reader {
 public:
  explicit Reader(Connection& c) : c_(c) {}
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
  Connection& c_;
};

Answer exchangeOnce(const Url& url, std::string_view method, std::string_view contentType, std::string_view body,
                    bool withBody, const PostOptions& options) {
  Answer a;
  Connection conn;
  if (!conn.open(url, options.connectTimeoutMs)) {
    a.error = conn.error();
    return a;
  }
  std::string request;
  request.reserve(256 + body.size());
  request.append(method).append(" ").append(url.target).append(" HTTP/1.1\r\nHost: ").append(url.authority());
  request.append("\r\nAccept: */*\r\nConnection: close\r\n");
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

  Reader in(conn);
  Head head;
  for (;;) {
    std::string_view headText;
    if (!in.until("\r\n\r\n", kMaxHeaderBytes, headText)) {
      a.error = in.failed ? conn.error() : "Empty reply from server";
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
        a.error = in.failed ? conn.error() : "transfer closed with outstanding read data remaining";
        return a;
      }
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
      if (!in.ensure(size + 2)) {
        a.error = in.failed ? conn.error() : "transfer closed with outstanding read data remaining";
        return a;
      }
      a.body.append(in.buffer, in.pos, size);
      in.pos += size + 2;
      if (in.pos > 65536) {
        in.buffer.erase(0, in.pos);
        in.pos = 0;
      }
    }
  } else if (head.length) {
    if (!in.ensure(*head.length)) {
      const unsigned long long have = in.buffer.size() - in.pos;
      a.error = in.failed ? conn.error()
                          : "transfer closed with " + std::to_string(*head.length - have) + " bytes remaining to read";
      return a;
    }
    a.body.assign(in.buffer, in.pos, *head.length);
  } else {
    while (in.ensure(in.buffer.size() - in.pos + 1)) {
    }
    if (in.failed) {
      a.error = conn.error();
      return a;
    }
    a.body.assign(in.buffer, in.pos);
  }
  a.completed = true;
  return a;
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
  for (char c : next.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      error = std::string(kBadUrl);
      return std::nullopt;
    }
  return next;
}

}  // namespace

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
  const std::string scheme = lower(text.substr(0, schemeEnd));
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
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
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
