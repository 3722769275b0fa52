// The desktop program's main window TF_QJV: start-up to the notification area,
// the 500 ms keypad poll, the rating display, the record writer's desktop side,
// the configuration and operator files, the menus and their options.
#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <deque>
#include <string>
#include <vector>

#include "device/records.h"
#include "terminal/callback_queue.h"

class QAction;
class QMenu;
class QTimer;
class TF_Relat;
class TF_Sobre;

namespace Ui {
class TF_QJV;
}

namespace U_QJVL {

// Written by the device callbacks (any thread), read by the poll and the keypad switch.
extern std::atomic<int32_t> Porta;
extern bool Conectado;
extern uint8_t Buffer;
extern std::string DBPath;
// The lock file of the data path read at start-up, then of each store's own.
extern std::string LockPath;
// Folder of the running executable, ending in "/".
extern std::string DiretorioApp;

// How the program ends when a fatal condition is met outside the event loop's
// normal end (data file gone, start-up abandoned): the program's one way out,
// shared with the report window (program_exit::EncerraPrograma). Tests replace it.
extern std::function<void(int)>& EncerraPrograma;
// Whether the desktop has a notification area. Default: QSystemTrayIcon's answer.
extern std::function<bool()> BandejaDisponivel;
// The save dialog of the data-folder choice, opened on `inicial` ("QJV_DB" in
// the current data folder): the accepted file name, or empty when cancelled.
// Default: the toolkit's own save dialog (the blanks at the ends of a typed
// name dropped).
extern std::function<QString(QWidget*, const QString& inicial)> EscolheArquivo;

// How long a store waits for the lock file before the wait is reported
// (balloon and log). Default 5 s; tests shorten it.
extern std::chrono::milliseconds AvisoEsperaTrava;

// The hour/minute separator of the system locale's time format (":" when it
// has none).
std::string SeparadorHora();

// The device callbacks (library's _TCallBackVCP).
bool TecladoConectado(_T_Attributes Attributes);
bool TecladoRemovido(_T_Attributes Attributes);
bool ConfiguraPorta(int32_t Baud);

// The device configuration record handed to Set_VCP_CallBack.
_TVCPCBDesc ConfigurationRecord();

}  // namespace U_QJVL

class TF_QJV : public QMainWindow {
  Q_OBJECT
 public:
  explicit TF_QJV(QWidget* parent = nullptr);
  ~TF_QJV() override;

  Ui::TF_QJV* ui() const { return ui_.get(); }
  QSystemTrayIcon* TIcon() const { return TIcon_; }
  QMenu* PPM() const { return PPM_; }
  QTimer* Timer() const { return Timer_; }
  // The about boxes and report windows open now, oldest first (a closed one is freed).
  const std::vector<TF_Sobre*>& AboutBoxes() const { return sobres_; }
  const std::vector<TF_Relat*>& ReportWindows() const { return relats_; }
  // Where the device callbacks leave their window changes.
  terminal::CallbackQueue& eventosTeclado() { return eventos_; }
  // Whether the start-up ran to its end.
  bool Iniciado() const { return iniciado_; }
  // Whether a record is being stored (a poll tick then reads no byte).
  bool Gravando() const { return gravando_; }

  // The texts of the latest balloons (at most kMaxBaloes), oldest first, as
  // given (lines joined by CR).
  static constexpr size_t kMaxBaloes = 100;
  const std::deque<QString>& Baloes() const { return baloes_; }

  // Start-up, called by the constructor; errors are shown and the user may end
  // the program or go on with the window shown, except an invalid record key:
  // no rating could be stored, so the program ends.
  void FormCreate();
  void CriaIcons();
  void CriaINI();
  void CarregaOPera(std::vector<std::string>& lista);
  void GravaOpera();
  void CarregaLista();
  void PoupUpMessage();
  void AppPropMinimize();
  // Stores one rating through the shared record writer.
  void GravaAvaliacao(uint8_t codigo);

 signals:
  void balloonShown(const QString& text);

 public slots:
  void TimerTimer();
  void B_SalvaOpeClick();
  void MAnimaClick();
  void ppMAnimaClick();
  void MMessageClick();
  void ppMMessagClick();
  void MHabilitaClick();
  void ppMHabilitaClick();
  void MSaveDBClick();
  void MM_ManualClick();
  void PP_ManualClick();
  void MM_RelatorioClick();
  void PP_RelatorioClick();
  void MM_SobreClick();
  void PP_SobreClick();
  void MMInimizaClick();
  void TIconDblClick();
  void PP_RestaurarClick();
  void MM_SairClick();
  void PP_SairClick();

  // Applies, on the GUI thread and in order, what the device callbacks changed.
  void AplicaEventosTeclado();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void MostraBalao(const QString& text);
  void AlternaOpcao(QAction* clicado, QAction* gemeo, const char* chave, bool teclado);
  void AbreManual();
  // Why the manual could not be opened, naming it.
  void AvisaManual(const QString& falha);
  void AbreSobre();
  void AbreRelatorio();
  void AvisaTravaPresa(const std::string& problema);
  // A warning where it can be seen: a balloon while the icon is in the
  // notification area, else a message over the window that does not wait.
  void Avisa(const QString& texto);
  // The wait a message reported is over: the message goes, unless a later
  // warning has taken its place.
  void FechaAviso(const QString& texto);
  // Keeps a warning's text among the latest kMaxBaloes.
  void GuardaAviso(const QString& text);
  // The start-up's lock report, once the icon or the window can show it.
  void MostraAvisoInicial();
  // Sair, Fechar or the close button: ends the event loop and a lock wait.
  void Encerra();
  void Restaura();
  void MostraNota(uint8_t codigo);
  void LimpaNota();
  // The application's error report: the text, and the choice to go on or end
  // (only ending when `podeSeguir` is false). Answers true when the user goes on.
  bool MostraErro(const QString& text, bool podeSeguir = true);
  template <typename F>
  void Protegido(F&& f);

  std::unique_ptr<Ui::TF_QJV> ui_;
  QSystemTrayIcon* TIcon_ = nullptr;
  QMenu* PPM_ = nullptr;
  QTimer* Timer_ = nullptr;
  std::vector<QPixmap> icones_;
  std::vector<TF_Sobre*> sobres_;
  std::vector<TF_Relat*> relats_;
  std::deque<QString> baloes_;
  terminal::CallbackQueue eventos_;
  bool iniciado_ = false;
  bool gravando_ = false;
  // The program is ending: a store still waiting for the lock gives up.
  bool encerrando_ = false;
  // A lock file the start-up could not remove, said once the program shows.
  std::string avisoInicial_;
};

// The main window, set while it exists.
extern TF_QJV* F_QJV;
