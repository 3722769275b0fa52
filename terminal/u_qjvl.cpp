#include "terminal/u_qjvl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QValidator>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "device/api.h"
#include "device/keypad_callbacks.h"
#include "device/log.h"
#include "posix/posix.h"
#include "survey/atomic_file.h"
#include "survey/data_file.h"
#include "survey/data_path.h"
#include "survey/file_create.h"
#include "survey/ini_file.h"
#include "survey/lock_file.h"
#include "survey/operator_file.h"
#include "survey/record.h"
#include "survey/record_writer.h"
#include "reports/program_exit.h"
#include "reports/tf_relat.h"
#include "screen/screen_fit.h"
#include "terminal/icons.h"
#include "terminal/u_sobre.h"
#include "ui_main_window.h"

TF_QJV* F_QJV = nullptr;

namespace U_QJVL {

std::atomic<int32_t> Porta{0};
bool Conectado = false;
uint8_t Buffer = 0;
std::string DBPath;
std::string LockPath;
std::string DiretorioApp;

std::function<void(int)>& EncerraPrograma = program_exit::EncerraPrograma;

std::chrono::milliseconds AvisoEsperaTrava{5000};

std::function<bool()> BandejaDisponivel = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

namespace {

// The toolkit's own save dialog, whose typed name loses the blanks at its ends
// before the dialog reads it, as every folder answer does: the dialog would
// take "  /dados/x" for a name inside the folder it shows.
class DialogoSalvar : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  void accept() override {
    if (auto* nome = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
      const std::string digitado = nome->text().toUtf8().toStdString();
      const std::string_view aparado = survey::TrimBlanks(digitado);
      if (aparado.size() != digitado.size())
        nome->setText(QString::fromUtf8(aparado.data(), static_cast<qsizetype>(aparado.size())));
    }
    QFileDialog::accept();
  }
};

}  // namespace

std::function<QString(QWidget*, const QString&)> EscolheArquivo = [](QWidget* parent, const QString& inicial) {
  DialogoSalvar dialogo(parent, QString(), inicial);
  // Its typed name is reached only in the toolkit's own dialog.
  dialogo.setOption(QFileDialog::DontUseNativeDialog);
  dialogo.setOption(QFileDialog::DontConfirmOverwrite);
  dialogo.setAcceptMode(QFileDialog::AcceptSave);
  dialogo.setFileMode(QFileDialog::AnyFile);
  if (dialogo.exec() != QDialog::Accepted) return QString();
  return dialogo.selectedFiles().value(0);
};

namespace {

// Guards F_QJV against the callbacks of the USB events thread while the window
// is being destroyed.
std::mutex janelaGuard;

const char* const kIconNames[] = {"A",      "MSAT32",  "SAT32",  "INSA32", "MINSA32",
                                  "MSAT64", "SAT64_N", "INSA64", "MINSA64"};

const QString kManual = QStringLiteral("Manual/Rirura_Vididede_RUV.pdf");

std::string Std(const QString& s) { return s.toUtf8().toStdString(); }
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool OnGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// The operator box's filter: control characters (C0 and DEL, the C1 range
// U+0080..U+009F, the line and paragraph separators) typed, pasted or set
// never enter its text. Every record carries that text, saved or not, and one
// of them would break the record's line in the export or in a viewer.
class SemControle : public QValidator {
 public:
  using QValidator::QValidator;
  static bool Recusado(QChar c) {
    switch (c.category()) {
      case QChar::Other_Control:  // C0, DEL and C1
      case QChar::Separator_Line:
      case QChar::Separator_Paragraph:
        return true;
      default:
        return false;
    }
  }
  State validate(QString& texto, int& pos) const override {
    qsizetype fica = 0;
    int cursor = pos;
    for (qsizetype i = 0; i < texto.size(); ++i) {
      if (Recusado(texto[i])) {
        if (i < pos) --cursor;  // the cursor stays after what was typed or pasted
        continue;
      }
      texto[fica++] = texto[i];
    }
    texto.truncate(fica);
    pos = cursor;
    return Acceptable;
  }
};

// Pushes a callback's window change; applied at once when the callback runs on
// the GUI thread (a keypad reported during Set_VCP_CallBack at start-up).
void Entrega(terminal::KeypadEvent evento) {
  const std::lock_guard<std::mutex> lock(janelaGuard);
  // Set_VCP_CallBack keeps one record for the process: callbacks that come
  // with no window have nothing to show.
  if (!F_QJV) return;
  F_QJV->eventosTeclado().Push(evento);
  if (OnGuiThread()) F_QJV->AplicaEventosTeclado();
}

}  // namespace

std::string SeparadorHora() {
  const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
  qsizetype i = 0;
  while (i < format.size() && format[i].toLower() != u'h') ++i;
  while (i < format.size() && format[i].toLower() == u'h') ++i;
  QString sep;
  while (i < format.size() && format[i] != u'm' && !format[i].isLetter() && format[i] != u'\'') sep += format[i++];
  return sep.isEmpty() ? std::string(":") : Std(sep);
}

// The window learns of the arrival before the port is opened.
bool TecladoConectado(_T_Attributes Attributes) {
  return Keypad_Callbacks::Arrival(Porta, Attributes,
                                   [](int32_t porta) { Entrega({terminal::KeypadEvent::Arrival, porta}); });
}

// The window is not touched: the next poll tick sees the closed port.
bool TecladoRemovido(_T_Attributes /*Attributes*/) { return Keypad_Callbacks::Removal(Porta); }

bool ConfiguraPorta(int32_t Baud) { return Keypad_Callbacks::Configure_Port(Porta.load(), Baud); }

_TVCPCBDesc ConfigurationRecord() { return Keypad_VCP_Desc(&TecladoConectado, &TecladoRemovido); }

}  // namespace U_QJVL

using namespace U_QJVL;
using terminal::IconPixmap;
using terminal::IconResource;

template <typename F>
void TF_QJV::Protegido(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    if (!MostraErro(QString::fromUtf8(e.what()))) EncerraPrograma(0);
  }
}

TF_QJV::TF_QJV(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TF_QJV>()),
      eventos_([this] { QMetaObject::invokeMethod(this, "AplicaEventosTeclado", Qt::QueuedConnection); }) {
  ui_->setupUi(this);
  ui_->E_Operador->setValidator(new SemControle(ui_->E_Operador));
  adjustSize();
  setFixedSize(size());
  screen::PlaceOnScreen(this, QPoint(597, 201));
  ui_->E_Nota->setFocus();

  // The notification-area icon and its menu.
  TIcon_ = new QSystemTrayIcon(IconResource("A"), this);
  TIcon_->setToolTip(QStringLiteral("Pesquisa de satisfação do cliente"));
  PPM_ = new QMenu(this);
  PPM_->setObjectName(QStringLiteral("PPM"));
  QMenu* PP_Ferramentas = PPM_->addMenu(QStringLiteral("Ferramentas"));
  PP_Ferramentas->setObjectName(QStringLiteral("PP_Ferramentas"));
  QMenu* PP_Opcoes = PP_Ferramentas->addMenu(QStringLiteral("Opções"));
  PP_Opcoes->setObjectName(QStringLiteral("PP_Opcoes"));
  PP_Opcoes->addAction(ui_->ppMAnima);
  PP_Opcoes->addAction(ui_->ppMMessag);
  PP_Opcoes->addAction(ui_->ppMHabilita);
  PP_Ferramentas->addAction(ui_->PP_Relatorio);
  QMenu* PP_Ajuda = PPM_->addMenu(QStringLiteral("Ajuda"));
  PP_Ajuda->setObjectName(QStringLiteral("PP_Ajuda"));
  PP_Ajuda->addAction(ui_->PP_Manual);
  PP_Ajuda->addAction(ui_->PP_Sobre);
  PPM_->addAction(ui_->PP_Restaurar);
  PPM_->addSeparator()->setObjectName(QStringLiteral("MenuItem1"));
  PPM_->addAction(ui_->PP_Sair);
  TIcon_->setContextMenu(PPM_);
  connect(TIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) TIconDblClick();
  });

  const std::pair<QAction*, void (TF_QJV::*)()> handlers[] = {
      {ui_->MAnima, &TF_QJV::MAnimaClick},         {ui_->ppMAnima, &TF_QJV::ppMAnimaClick},
      {ui_->MMessage, &TF_QJV::MMessageClick},     {ui_->ppMMessag, &TF_QJV::ppMMessagClick},
      {ui_->MHabilita, &TF_QJV::MHabilitaClick},   {ui_->ppMHabilita, &TF_QJV::ppMHabilitaClick},
      {ui_->MSaveDB, &TF_QJV::MSaveDBClick},       {ui_->MM_Manual, &TF_QJV::MM_ManualClick},
      {ui_->PP_Manual, &TF_QJV::PP_ManualClick},   {ui_->MM_Relatorio, &TF_QJV::MM_RelatorioClick},
      {ui_->PP_Relatorio, &TF_QJV::PP_RelatorioClick}, {ui_->MM_Sobre, &TF_QJV::MM_SobreClick},
      {ui_->PP_Sobre, &TF_QJV::PP_SobreClick},     {ui_->MMInimiza, &TF_QJV::MMInimizaClick},
      {ui_->PP_Restaurar, &TF_QJV::PP_RestaurarClick}, {ui_->MM_Sair, &TF_QJV::MM_SairClick},
      {ui_->PP_Sair, &TF_QJV::PP_SairClick},
  };
  for (const auto& [action, slot] : handlers) connect(action, &QAction::triggered, this, slot);
  connect(ui_->B_SalvaOpe, &QPushButton::clicked, this, &TF_QJV::B_SalvaOpeClick);

  // The poll runs from the window's creation; its ticks come once the event loop turns.
  Timer_ = new QTimer(this);
  Timer_->setObjectName(QStringLiteral("Timer"));
  Timer_->setInterval(500);
  connect(Timer_, &QTimer::timeout, this, &TF_QJV::TimerTimer);
  Timer_->start();

  {
    const std::lock_guard<std::mutex> lock(janelaGuard);
    F_QJV = this;
  }
  try {
    FormCreate();
  } catch (const survey::RecordKeyError& e) {
    // Without a valid record key no rating can be stored: going on would show
    // a window that never watches the keypad.
    MostraErro(QString::fromUtf8(e.what()), false);
    EncerraPrograma(0);
    return;
  } catch (const std::exception& e) {
    // The remaining start-up steps are skipped. Going on with a hidden window
    // and no icon would leave a program nobody can reach: show the window.
    if (!MostraErro(QString::fromUtf8(e.what()))) {
      EncerraPrograma(0);
      return;
    }
    show();
    MostraAvisoInicial();
  }
}

TF_QJV::~TF_QJV() {
  // The windows it owns go first, while the lists their ends update still exist.
  while (!relats_.empty()) delete relats_.back();
  while (!sobres_.empty()) delete sobres_.back();
  const std::lock_guard<std::mutex> lock(janelaGuard);
  if (F_QJV == this) F_QJV = nullptr;
}

void TF_QJV::FormCreate() {
  Conectado = false;
  CriaINI();
  // The keypad is enabled at every start, whatever Scroll says (left unchanged).
  ui_->MHabilita->setChecked(true);
  ui_->ppMHabilita->setChecked(true);
  survey::CriaArquivo(survey::kOperatorPath);
  CriaIcons();
  QThread::msleep(200);
  LockPath = survey::LockPath(DBPath);
  // A data path at the lock path: removing the "lock" would delete the data.
  if (std::string conflito = survey::LockClashProblem(DBPath, LockPath); !conflito.empty())
    throw survey::DataPathError(conflito);
  avisoInicial_ = survey::RemoveLockFile(LockPath);
  // Logged now; shown once the icon or the window is there to show it.
  if (!avisoInicial_.empty()) Write_Log_No_Throw(Log_Level::Api_Result, avisoInicial_);
  survey::RemoveOrphanedCopies(DBPath);
  survey::CriaArquivoPasta(DBPath, "");
  ui_->L_Smile->clear();
  ui_->L_Com->setText(QStringLiteral("?"));
  ui_->L_Status->setText(QStringLiteral("Desconectado"));
  AppPropMinimize();
  Set_VCP_CallBack(ConfigurationRecord());
  QThread::msleep(1000);
  MostraBalao(QStringLiteral("\"Pesquisa de Satisfação do Cliente\"\rSistema iniciado\rOperador: ") +
              ui_->E_Operador->text() + QStringLiteral("\rStatus do teclado: ") + ui_->L_Status->text());
  iniciado_ = true;
  MostraAvisoInicial();
}

void TF_QJV::MostraAvisoInicial() {
  if (avisoInicial_.empty()) return;
  const QString texto = Q(avisoInicial_);
  avisoInicial_.clear();
  Avisa(texto);
}

void TF_QJV::Avisa(const QString& texto) {
  if (BandejaDisponivel() && TIcon_->isVisible()) {
    MostraBalao(texto);
    return;
  }
  // No icon to show a balloon (no notification area, or the window is shown):
  // a message over the window that waits for nobody, so a store waiting for
  // the lock goes on. One box: a later warning takes its place.
  GuardaAviso(texto);
  auto* box = findChild<QMessageBox*>(QStringLiteral("AvisoTrava"));
  if (!box) {
    box = new QMessageBox(QMessageBox::Warning, QStringLiteral("QJV"), texto, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("AvisoTrava"));
    box->setModal(false);
  }
  box->setText(texto);
  box->show();
  box->raise();
}

void TF_QJV::FechaAviso(const QString& texto) {
  if (texto.isEmpty()) return;
  auto* box = findChild<QMessageBox*>(QStringLiteral("AvisoTrava"));
  if (box && box->text() == texto) box->close();
}

void TF_QJV::CriaIcons() {
  icones_.clear();
  for (const char* name : kIconNames) icones_.push_back(IconPixmap(name));
}

void TF_QJV::CriaINI() {
  DiretorioApp = Std(QCoreApplication::applicationDirPath()) + "/";
  if (survey::CreateDesktopIni(DiretorioApp)) QThread::msleep(1000);
  const survey::IniFile ini(survey::kConfigPath);
  const bool anima = survey::ReadSwitch(ini, survey::kSectionMenus, survey::kKeyAnima);
  const bool messag = survey::ReadSwitch(ini, survey::kSectionMenus, survey::kKeyMessag);
  const bool scroll = survey::ReadSwitch(ini, survey::kSectionMenus, survey::kKeyScroll);
  const std::string opera = ini.ReadString(survey::kSectionIdentify, survey::kKeyOpera, "");
  DBPath = ini.ReadString(survey::kSectionDatabase, survey::kKeyCaminho, "");
  // An invalid record key stops the start-up before anything is stored.
  (void)survey::RecordKey(ini);
  ui_->MAnima->setChecked(anima);
  ui_->ppMAnima->setChecked(anima);
  ui_->MMessage->setChecked(messag);
  ui_->ppMMessag->setChecked(messag);
  ui_->MHabilita->setChecked(scroll);
  ui_->ppMHabilita->setChecked(scroll);
  ui_->E_Operador->setText(Q(opera));
}

void TF_QJV::CarregaOPera(std::vector<std::string>& lista) { lista = survey::ReadOperatorLines(); }

void TF_QJV::GravaOpera() {
  const std::string id = Std(ui_->E_Operador->text());
  survey::AddOperatorIfMissing(id, survey::DesktopOperatorLine(id));
}

void TF_QJV::B_SalvaOpeClick() {
  Protegido([this] {
    survey::IniFile ini(survey::kConfigPath);
    const survey::OperatorAnswer resposta = survey::CheckOperator(Std(ui_->E_Operador->text()));
    // A control byte would give the operator file one story of the operator and
    // the configuration another: refused, and the box shows the saved operator
    // again, so the next ratings carry it.
    if (!resposta.problem.empty()) {
      const std::string salvo = ini.ReadString(survey::kSectionIdentify, survey::kKeyOpera, "");
      ui_->E_Operador->setText(Q(salvo));
      QMessageBox box(QMessageBox::Warning, QStringLiteral("QJV"),
                      Q(resposta.problem + " O Operador/Caixa continua \"" + survey::PrintableText(salvo) + "\"."),
                      QMessageBox::Ok, this);
      box.exec();
      return;
    }
    // Saved without the blanks at its ends, as the configuration gives it back;
    // the box shows what is saved, so the next ratings carry that.
    const std::string& id = resposta.id;
    if (Std(ui_->E_Operador->text()) != id) ui_->E_Operador->setText(Q(id));
    std::vector<std::string> lista;
    CarregaOPera(lista);
    if (!survey::OperatorListed(lista, id)) GravaOpera();
    ini.WriteString(survey::kSectionIdentify, survey::kKeyOpera, id);
  });
}

void TF_QJV::CarregaLista() {
  DBPath = survey::IniFile(survey::kConfigPath).ReadString(survey::kSectionDatabase, survey::kKeyCaminho, "");
  if (qjv::posix::Exists(DBPath)) return;
  program_exit::BancoDeDadosAusente(this);
}

// A store that waits long for the lock file, or a lock that cannot be
// removed: say so (the message names the lock file), in the log too.
void TF_QJV::AvisaTravaPresa(const std::string& problema) {
  Write_Log_No_Throw(Log_Level::Api_Result, problema);
  Avisa(Q(problema));
}

void TF_QJV::PoupUpMessage() {
  if (ui_->MMessage->isChecked() || ui_->ppMMessag->isChecked())
    MostraBalao(QStringLiteral("Você recebeu uma Avaliação"));
}

void TF_QJV::AppPropMinimize() {
  if (!BandejaDisponivel()) {
    // No notification area: hidden, the program could be neither reached nor ended.
    if (iniciado_)
      showMinimized();
    else
      show();
    return;
  }
  hide();
  setWindowState(windowState() | Qt::WindowMinimized);
  TIcon_->show();
}

void TF_QJV::GuardaAviso(const QString& text) {
  baloes_.push_back(text);
  if (baloes_.size() > kMaxBaloes) baloes_.pop_front();
}

void TF_QJV::MostraBalao(const QString& text) {
  GuardaAviso(text);
  emit balloonShown(text);
  // Notification services show CR as a blank; the lines are meant as lines.
  QString shown = text;
  shown.replace(u'\r', u'\n');
  TIcon_->showMessage(QString(), shown, QSystemTrayIcon::Information, 5000);
}

void TF_QJV::MostraNota(uint8_t codigo) {
  static const char* const kImagens[] = {nullptr, "MINSA64", "INSA64", "SAT64_N", "MSAT64"};
  if (codigo == 0) {
    LimpaNota();
    return;
  }
  ui_->E_Nota->setText(QString::number(codigo));
  ui_->Image1->setPixmap(IconPixmap(kImagens[codigo]));
  ui_->L_Smile->setText(Q(std::string(survey::RatingText(codigo))));
}

void TF_QJV::LimpaNota() {
  ui_->E_Nota->clear();
  ui_->Image1->clear();
  ui_->L_Smile->clear();
}

void TF_QJV::TimerTimer() {
  Protegido([this] {
    const bool open = Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0);
    if (open && !Conectado) {
      Conectado = true;
      MostraBalao(QStringLiteral("Teclado ZDK-40 Conectado"));
      ui_->L_Status->setText(QStringLiteral("Conectado"));
    } else if (!open && Conectado) {
      Conectado = false;
      MostraBalao(QStringLiteral("Teclado ZDK-40 Desconectado"));
      ui_->L_Status->setText(QStringLiteral("Desconectado"));
      ui_->L_Com->setText(QString::number(Porta.load()));
      TIcon_->setIcon(QIcon(icones_.empty() ? IconPixmap("A") : icones_[0]));
      LimpaNota();
    }
    // A store under way turns the event loop (lock wait, message box): the
    // next key byte waits at the port until it is done.
    if (gravando_) return;
    const int32_t n = Get_Data_Rs(Porta.load(), &Buffer, 1);
    if (n <= 0 || Buffer >= 5) return;
    MostraNota(Buffer);
    if (survey::IsRatingCode(Buffer)) GravaAvaliacao(Buffer);
  });
}

void TF_QJV::GravaAvaliacao(uint8_t codigo) {
  if (gravando_) return;
  gravando_ = true;
  struct Fim {
    bool& flag;
    ~Fim() { flag = false; }
  } fim{gravando_};

  survey::RecordWriterSetup setup = survey::DesktopWriterSetup();
  setup.timeText = [] { return survey::TimeText(survey::LocalNow(), SeparadorHora()); };
  // The window stays alive while the lock is busy: events are served until
  // the next test of the lock (at most 20 a second).
  setup.whileLockBusy = [] {
    QEventLoop pausa;
    QTimer::singleShot(survey::kLockPollPause, &pausa, &QEventLoop::quit);
    pausa.exec();
  };
  setup.giveUpWaiting = [this] { return encerrando_; };
  setup.lockWaitReportAfter = AvisoEsperaTrava;
  setup.onNewRating = [this] { PoupUpMessage(); };
  setup.onDataFileMissing = [this](const std::string&) { CarregaLista(); };
  // This store's lock-wait report; a message left over the window after the
  // rating is stored would say it still waits.
  QString espera;
  setup.onLockWaitReport = [this, &espera](const std::string& problema) {
    AvisaTravaPresa(problema);
    espera = Q(problema);
  };
  try {
    const survey::StoreResult r =
        survey::GravaAvaliacao(codigo, Std(ui_->E_Operador->text()), Std(ui_->L_Smile->text()), setup, &LockPath);
    FechaAviso(espera);
    if (r == survey::StoreResult::GivenUp)
      Write_Log_No_Throw(Log_Level::Api_Result,
                         "Avaliação " + std::to_string(codigo) + " não gravada: o programa foi encerrado enquanto "
                         "esperava o arquivo de trava \"" + LockPath + "\"");
  } catch (const std::exception& e) {
    FechaAviso(espera);
    // Not stored; the lock file is already gone. The keypad goes on being served.
    if (!MostraErro(QStringLiteral("A avaliação não foi gravada: ") + QString::fromUtf8(e.what())))
      EncerraPrograma(0);
  }
}

void TF_QJV::AplicaEventosTeclado() {
  for (const terminal::KeypadEvent& e : eventos_.Take()) {
    if (e.kind == terminal::KeypadEvent::Arrival) {
      Timer_->start();
      ui_->L_Com->setText(QString::number(e.porta));
    }
  }
}

void TF_QJV::AlternaOpcao(QAction* clicado, QAction* gemeo, const char* chave, bool teclado) {
  // The toolkit has already flipped the clicked item's tick.
  const bool ligado = clicado->isChecked();
  Protegido([&] {
    try {
      survey::IniFile ini(survey::kConfigPath);
      ini.WriteString(survey::kSectionMenus, chave, ligado ? "1" : "0");
    } catch (...) {
      // Not stored: both items show the stored state again, the keypad keeps its own.
      clicado->setChecked(!ligado);
      gemeo->setChecked(!ligado);
      throw;
    }
    gemeo->setChecked(ligado);
    if (teclado) send_data_rs(Porta.load(), ligado ? CMD_ENABLE : CMD_DISABLE);
  });
}

void TF_QJV::MAnimaClick() { AlternaOpcao(ui_->MAnima, ui_->ppMAnima, survey::kKeyAnima, false); }
void TF_QJV::ppMAnimaClick() { AlternaOpcao(ui_->ppMAnima, ui_->MAnima, survey::kKeyAnima, false); }
void TF_QJV::MMessageClick() { AlternaOpcao(ui_->MMessage, ui_->ppMMessag, survey::kKeyMessag, false); }
void TF_QJV::ppMMessagClick() { AlternaOpcao(ui_->ppMMessag, ui_->MMessage, survey::kKeyMessag, false); }
void TF_QJV::MHabilitaClick() { AlternaOpcao(ui_->MHabilita, ui_->ppMHabilita, survey::kKeyScroll, true); }
void TF_QJV::ppMHabilitaClick() { AlternaOpcao(ui_->ppMHabilita, ui_->MHabilita, survey::kKeyScroll, true); }

void TF_QJV::MSaveDBClick() {
  Protegido([this] {
    // The dialog opens in the folder of the data file in use.
    const std::string atual =
        survey::IniFile(survey::kConfigPath).ReadString(survey::kSectionDatabase, survey::kKeyCaminho, "");
    const QString arquivo = QString::fromLatin1(survey::kDataFileName);
    const QString inicial = atual.empty() ? arquivo : QFileInfo(Q(atual)).absolutePath() + u'/' + arquivo;
    const QString escolhido = EscolheArquivo(this, inicial);
    if (escolhido.isEmpty()) return;
    // Only the folder of the accepted name counts.
    const survey::DataFolderChoice escolha = survey::ChooseDataFolder(
        Std(QFileInfo(escolhido).absolutePath()) + "/", survey::CaminhoWrite::Always);
    const auto mostra = [this](QMessageBox::Icon icone, const QString& texto) {
      QMessageBox box(icone, QStringLiteral("QJV"), texto, QMessageBox::Ok, this);
      box.exec();
    };
    // A refused folder, or one where no data file can be made, would lose the
    // next rating: said, and the stored path kept.
    if (!escolha.problem.empty())
      mostra(QMessageBox::Warning, Q(escolha.problem + " O banco de dados continua como estava."));
    else if (escolha.created)
      mostra(QMessageBox::NoIcon, QStringLiteral("Criado com sucesso!"));
  });
}

// The desktop's document opener, xdg-open (the toolkit's document services
// exist on some platforms only and say nothing when they fail). Watched, not
// waited for: without a desktop it runs the viewer in the foreground, and
// ends only when the viewer does. Its end with an error (no viewer: status 3)
// is said, naming the manual.
void TF_QJV::AbreManual() {
  const QString manual = Q(DiretorioApp) + kManual;
  if (!QFileInfo::exists(manual)) {
    AvisaManual(QStringLiteral("O manual \"%1\" não foi encontrado.").arg(manual));
    return;
  }
  // Parentless and freed only once ended: a QProcess destroyed while its
  // process runs kills it, and that may be the viewer the user is reading.
  auto* abridor = new QProcess;
  // The viewer inherits these: no pipe of ours that closes under it.
  abridor->setProcessChannelMode(QProcess::ForwardedChannels);
  abridor->setStandardInputFile(QProcess::nullDevice());
  const QPointer<TF_QJV> janela(this);
  const QString inicio = QStringLiteral("Não foi possível abrir o manual \"%1\": ").arg(manual);
  connect(abridor, &QProcess::errorOccurred, abridor, [abridor, janela, inicio](QProcess::ProcessError erro) {
    if (erro != QProcess::FailedToStart) return;  // the others end in finished()
    abridor->deleteLater();
    if (janela)
      janela->AvisaManual(inicio + QStringLiteral("nenhum programa para abrir documentos (xdg-open) pôde ser iniciado."));
  });
  connect(abridor, &QProcess::finished, abridor, [abridor, janela, inicio](int codigo, QProcess::ExitStatus fim) {
    abridor->deleteLater();
    if ((fim == QProcess::NormalExit && codigo == 0) || !janela) return;
    janela->AvisaManual(
        inicio + (fim == QProcess::NormalExit
                      ? QStringLiteral("o programa que abre documentos (xdg-open) terminou com o código %1. "
                                       "Verifique se há um leitor de PDF instalado.")
                            .arg(codigo)
                      : QStringLiteral("o programa que abre documentos (xdg-open) foi interrompido.")));
  });
  abridor->start(QStringLiteral("xdg-open"), {manual});
}

// A message that waits for nobody: the opener's end may come while a rating
// waits for the lock file.
void TF_QJV::AvisaManual(const QString& falha) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("QJV"), falha, QMessageBox::Ok,
                              isVisible() ? this : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

void TF_QJV::MM_ManualClick() { AbreManual(); }
void TF_QJV::PP_ManualClick() { AbreManual(); }

namespace {

// A new window of `dono`'s, listed in `abertas` while it exists; closing it
// frees it (and its children).
template <typename Janela>
Janela* NovaJanela(QWidget* dono, std::vector<Janela*>& abertas) {
  auto* janela = new Janela(dono);
  janela->setAttribute(Qt::WA_DeleteOnClose);
  abertas.push_back(janela);
  QObject::connect(janela, &QObject::destroyed, dono, [&abertas, janela] { std::erase(abertas, janela); });
  return janela;
}

}  // namespace

// A new report window on every choice, shown without waiting; it reads the
// configuration and operator files as it is created. A closed one is freed
// with its previews: a report window holds the rows of its last search.
void TF_QJV::AbreRelatorio() { NovaJanela(this, relats_)->show(); }

void TF_QJV::MM_RelatorioClick() { AbreRelatorio(); }
void TF_QJV::PP_RelatorioClick() { AbreRelatorio(); }

void TF_QJV::AbreSobre() {
  F_Sobre = NovaJanela(this, sobres_);
  F_Sobre->show();
}

void TF_QJV::MM_SobreClick() { AbreSobre(); }
void TF_QJV::PP_SobreClick() { AbreSobre(); }

void TF_QJV::MMInimizaClick() { AppPropMinimize(); }

void TF_QJV::Restaura() {
  // A hidden window keeps, in its native window, the minimised state it was
  // hidden with: shown again it is mapped iconified, and the platform's later
  // report of that state would hide it to the notification area at once. It
  // comes back on a new native window in the normal state (the windows it
  // owns keep theirs).
  if (isHidden() && isMinimized()) destroy(true, false);
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  TIcon_->hide();
  raise();
  activateWindow();
}

void TF_QJV::TIconDblClick() { Restaura(); }
void TF_QJV::PP_RestaurarClick() { TIconDblClick(); }

// A store waiting for the lock file holds the event loop's caller: it gives up
// at its next test, so the program ends.
void TF_QJV::Encerra() {
  encerrando_ = true;
  QCoreApplication::exit(0);
}

void TF_QJV::MM_SairClick() { Encerra(); }
void TF_QJV::PP_SairClick() { Encerra(); }

void TF_QJV::closeEvent(QCloseEvent* event) {
  event->accept();
  Encerra();
}

void TF_QJV::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The minimise button hides the window to the notification area.
  // Asked again when it runs: a restore may have come in between.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible() && BandejaDisponivel())
    QTimer::singleShot(0, this, [this] {
      if (isMinimized() && isVisible()) AppPropMinimize();
    });
}

bool TF_QJV::MostraErro(const QString& text, bool podeSeguir) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("QJV"), text, QMessageBox::NoButton, isVisible() ? this : nullptr);
  QPushButton* seguir = podeSeguir ? box.addButton(QStringLiteral("Continuar"), QMessageBox::AcceptRole) : nullptr;
  QPushButton* encerrar = box.addButton(QStringLiteral("Encerrar"), QMessageBox::RejectRole);
  box.setDefaultButton(seguir ? seguir : encerrar);
  box.exec();
  return seguir && box.clickedButton() == seguir;
}

