// The fixture of the main window's tests: inside the sandbox only (they change
// /etc/QJV.ini and /etc/Operador; outside it they skip), a fresh data folder, a notification area,
// message boxes answered by the test, and the program's end recorded instead
// of ending the test process.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "survey/data_file.h"
#include "survey/record.h"
#include "terminal/u_qjvl.h"
#include "testing/sandbox_guard.h"
#include "testing/test_files.h"
#include "ui_main_window.h"

namespace terminal_test {

using namespace std::chrono_literals;
using qjv_testing::Exists;
using qjv_testing::ReadFile;
using qjv_testing::TempDir;
using qjv_testing::WriteFile;

inline constexpr const char* kIni = "/etc/QJV.ini";
inline constexpr const char* kOperador = "/etc/Operador";
inline constexpr auto kDeadline = 20s;

// The configuration file as the desktop program writes it, with these values.
inline std::string DesktopIni(const std::string& caminho, const std::string& anima = "1",
                              const std::string& messag = "1", const std::string& scroll = "0",
                              const std::string& opera = "Ana") {
  return "[DATABASE]\nCaminho=" + caminho + "\n\n[MENUS]\nAnima=" + anima + "\nMessag=" + messag +
         "\nScroll=" + scroll + "\n\n[IDENTIFY]\nOPERA=" + opera + "\n";
}

// Turns the event loop until `done` holds; false at the deadline.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

// Turns the program's event loop; a guard ends it after `bound` with code 99,
// so a loop nothing ends fails the test instead of hanging it.
inline int RunEventLoop(std::chrono::milliseconds bound = 15s) {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(bound);
  return QCoreApplication::exec();
}

// A message box seen by the test.
struct SeenBox {
  QString title, text;
};

class WindowTest : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    std::remove(kIni);
    std::remove(kOperador);
    hooks = {U_QJVL::EncerraPrograma, U_QJVL::BandejaDisponivel, U_QJVL::EscolheArquivo, U_QJVL::AvisoEsperaTrava};
    U_QJVL::EncerraPrograma = [this](int code) { endCodes.push_back(code); };
    U_QJVL::BandejaDisponivel = [] { return true; };
    // Message boxes are answered as they open, with the button named in `answer`.
    boxWatch = std::make_unique<QTimer>();
    boxWatch->setInterval(30);
    QObject::connect(boxWatch.get(), &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->property("seen").toBool()) return;
      box->setProperty("seen", true);
      boxes.push_back({box->windowTitle(), box->text()});
      if (onBox) onBox();
      QPushButton* chosen = nullptr;
      for (QAbstractButton* b : box->buttons())
        if (b->text() == answer) chosen = qobject_cast<QPushButton*>(b);
      if (chosen)
        chosen->click();
      else
        box->done(0);
    });
    boxWatch->start();
  }

  void TearDownInSandbox() override {
    window.reset();
    boxWatch.reset();
    // A test that stopped half-way leaves no hook of its own to the next one.
    U_QJVL::EncerraPrograma = hooks.encerra;
    U_QJVL::BandejaDisponivel = hooks.bandeja;
    U_QJVL::EscolheArquivo = hooks.escolhe;
    U_QJVL::AvisoEsperaTrava = hooks.avisoEspera;
    std::remove(kIni);
    std::remove(kOperador);
  }

  // A configured machine: data file, operator file, configuration.
  void Configure(const std::string& anima = "1", const std::string& messag = "1",
                 const std::string& scroll = "0", const std::string& opera = "Ana") {
    WriteFile(DataPath(), "");
    WriteFile(kOperador, opera + "\n");
    WriteFile(kIni, DesktopIni(DataPath(), anima, messag, scroll, opera));
  }

  void Start() { window = std::make_unique<TF_QJV>(); }

  Ui::TF_QJV& ui() { return *window->ui(); }

  // The user's ways to end the program: "Sair/Fechar" in either menu, and the
  // shown window's close button.
  std::vector<std::function<void()>> ExitCommands() {
    return {
        [this] { ui().MM_Sair->trigger(); },
        [this] { ui().PP_Sair->trigger(); },
        [this] {
          window->show();
          window->close();
        },
    };
  }

  std::string DataPath() const { return dir / "QJV_DB"; }
  std::string LockFile() const { return dir / "QJV_DBLock"; }

  std::vector<std::string> Lines() const { return survey::ReadDataLines(DataPath()); }
  survey::SurveyRecord Record(const std::string& line) const {
    return survey::ReadRecordLine(survey::RecordKey(kIni), line);
  }
  bool WaitForRecords(size_t count) {
    return WaitUntil([&] { return Exists(DataPath()) && Lines().size() >= count; });
  }
  // How many balloons so far had this text.
  size_t Balloons(const QString& text) const {
    size_t n = 0;
    for (const QString& b : window->Baloes()) n += b == text;
    return n;
  }

  // The program's hooks as the test found them.
  struct Hooks {
    std::function<void(int)> encerra;
    std::function<bool()> bandeja;
    std::function<QString(QWidget*, const QString&)> escolhe;
    std::chrono::milliseconds avisoEspera{};
  } hooks;

  TempDir dir;
  std::unique_ptr<TF_QJV> window;
  std::unique_ptr<QTimer> boxWatch;
  std::vector<SeenBox> boxes;
  QString answer = QStringLiteral("Continuar");
  std::function<void()> onBox;
  std::vector<int> endCodes;
};

}  // namespace terminal_test
