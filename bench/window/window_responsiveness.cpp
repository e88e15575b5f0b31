// How long the window's event loop goes without running while the window sends a large message to
// a slow server: a 10 ms timer ticks in the window's loop, and the longest gap between two ticks is
// printed for the time the message text is written and for the wait for the server's final reply.
//
//   window_responsiveness [MiB of attachment = 40] [slice ms = the window's own]
//
// The server is a loopback sink with a small receive buffer that reads 2 MiB/s (an upload link),
// so the client meets back-pressure all the way; it answers the end of the message after 2 s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/Dialogs.h"
#include "app/QtApplication.h"
#include "app/SendProgress.h"
#include "app/Unit1.h"
#include "net/IdAntiFreeze.h"
#include "platform/Application.h"
#include "platform/CodePage.h"
#include "smtp/IdSMTP.h"

namespace {

constexpr int kReadRate = 2 << 20;  // bytes a second
constexpr int kTickMs = 10;
constexpr int kReplyDelayMs = 2000;

// Dialogs that answer at once: the benchmark only looks at the event loop.
class TQuietDialogs : public TDialogs {
 public:
  QString lastText;
  void MessageBox(QWidget*, const QString& text, const QString&, TMsgDlgType,
                  const QString& detail) override {
    lastText = text + QStringLiteral(" ") + detail;
  }
  bool Confirm(QWidget*, const QString&) override { return true; }
  QString OpenFile(QWidget*, const QString&) override { return QString(); }
  void ShowError(QWidget*, const QString& text) override { lastText = text; }
  bool ConnectFailed(QWidget*, const QString& text, const QString& detail) override {
    lastText = text + QStringLiteral(" ") + detail;
    return false;
  }
  bool ServerSettings(QWidget*, const std::string&) override { return false; }
};

// A minimal SMTP server on its own thread: every command gets 250 (DATA 354), the message text is
// read at kReadRate, and its end is answered after kReplyDelayMs.
class SlowSink {
 public:
  SlowSink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 32 * 1024;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("sink");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SlowSink() {
    thread_.join();
    ::close(listener_);
  }
  SlowSink(const SlowSink&) = delete;
  SlowSink& operator=(const SlowSink&) = delete;
  int Port() const { return port_; }

 private:
  void Serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    Say(fd, "220 sink\r\n");
    std::string line;
    char ch = 0;
    while (::recv(fd, &ch, 1, 0) == 1) {
      line += ch;
      if (ch != '\n') continue;
      if (line.rfind("QUIT", 0) == 0) break;
      if (line.rfind("DATA", 0) == 0) {
        Say(fd, "354 go on\r\n");
        ReadTextSlowly(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(kReplyDelayMs));
      }
      Say(fd, "250 ok\r\n");
      line.clear();
    }
    Say(fd, "221 bye\r\n");
    ::close(fd);
  }
  static void Say(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), 0);
  }
  // Reads through the line "." at kReadRate, a slice every tick.
  static void ReadTextSlowly(int fd) {
    std::string tail;
    std::string buffer(kReadRate / 100, '\0');
    for (;;) {
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      tail = (tail + buffer.substr(0, static_cast<size_t>(got)));
      if (tail.size() > 5) tail.erase(0, tail.size() - 5);
      if (tail == "\r\n.\r\n") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A file of `size` bytes under /tmp, removed by the destructor.
class TBigFile {
 public:
  explicit TBigFile(size_t size) {
    char name[] = "/tmp/hongyan-bench-XXXXXX";
    const int fd = ::mkstemp(name);
    const std::string block(1 << 20, 'x');
    for (size_t done = 0; fd >= 0 && done < size; done += block.size()) {
      if (::write(fd, block.data(), std::min(block.size(), size - done)) < 0) break;
    }
    if (fd >= 0) ::close(fd);
    path_ = name;
  }
  ~TBigFile() { ::unlink(path_.c_str()); }
  TBigFile(const TBigFile&) = delete;
  TBigFile& operator=(const TBigFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct TGaps {
  qint64 writing = 0;
  qint64 waiting = 0;
};

// The window's store (drafts, the outbox count) in a folder of its own, removed at the end.
class TPrivateStore {
 public:
  TPrivateStore() {
    char pattern[] = "/tmp/hongyan-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) folder_ = pattern;
    ::setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
  }
  ~TPrivateStore() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  TPrivateStore(const TPrivateStore&) = delete;
  TPrivateStore& operator=(const TPrivateStore&) = delete;

 private:
  std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
  const int mebibytes = argc > 1 ? std::atoi(argv[1]) : 40;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  MarkMainThread();
  InitSystemLocale("zh_TW");
  const TPrivateStore store;
  QApplication app(argc, argv);
  TQuietDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);
  TForm1 form(dialogs);
  if (argc > 2) form.IdAntiFreeze1->SetIdleTimeOut(std::atoi(argv[2]));
  form.show();

  SlowSink sink;
  form.SetSettingsSource([&sink] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = sink.Port();
    // What is measured is the send: no sent copy of the big message, no send-log line.
    settings.SaveSent = "off";
    settings.Log = "off";
    return settings;
  });
  const TBigFile big(static_cast<size_t>(mebibytes) << 20);
  const std::string& path = big.Path();
  form.Button1->click();
  form.Edit1->setText(QStringLiteral("a@example.com"));
  form.Edit2->setText(QStringLiteral("me@example.com"));
  auto* item = new QListWidgetItem(QStringLiteral("big.bin"), form.ListView1);
  item->setData(Qt::UserRole, QString::fromStdString(path));

  TGaps gaps;
  QElapsedTimer clock;
  qint64 last = -1;
  QTimer tick;
  tick.setInterval(kTickMs);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (last >= 0 && form.IdSMTP1->Busy()) {
      qint64& phase = form.SendProgress().Percent() < 100 ? gaps.writing : gaps.waiting;
      phase = std::max(phase, now - last);
    }
    last = now;
  });
  clock.start();
  tick.start();
  form.Button3->click();
  tick.stop();
  form.IdSMTP1->CloseSession();  // QUIT: the sink's thread ends
  const double seconds = static_cast<double>(clock.elapsed()) / 1000;
  std::printf("sent %d MiB attachment in %.1f s: %s\n", mebibytes, seconds,
              dialogs.lastText.toUtf8().constData());
  std::printf(
      "slice %d ms; longest gap between %d ms ticks: %lld ms while writing, %lld ms while "
      "waiting for the final reply (goal: 50 ms or less)\n",
      form.IdAntiFreeze1->IdleTimeOut(), kTickMs, static_cast<long long>(gaps.writing),
      static_cast<long long>(gaps.waiting));
  return 0;
}
