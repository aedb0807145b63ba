/*
 * Builds the updater's main window, starts its work and shows what that work reports. FormCreate
 * opens the settings, creates the check and, unless recovery says stop, runs the first check;
 * after that the buttons pass control to flow_, which gets this window as its view and calls back
 * into the methods below. Transfers and database calls use a runner that keeps events alive, so a
 * click or a close can be handled while an earlier handler is still waiting. ListView1 holds the
 * items in list order, and the pass addresses them by row number.
 */
#include "tform1.h"

#include "keep_alive.h"
#include "local_paths.h"
#include "message_boxes.h"
#include "progress_bar.h"
#include "side_picture.h"
#include "staging.h"
#include "text_codec.h"
#include "texts.h"
#include "tfrmupload.h"
#include "version_number.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include <algorithm>

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
// For text that is still GBK: the host from the settings, the product folder, the list file fields
// and the script log. Log lines, status texts and the remote listing go through fromUtf8 instead;
// mixing the two up garbles Chinese text.
QString fromGbk(const std::string& s)
{
    return fromUtf8(updater::gbkToUtf8(s));
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, QRect geometry)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

// Shows "--" until a version is reported. BitBtn2Click reads Label8 back as a number, so the
// placeholder must stay something that is not one.
QLabel* makeValueLabel(QWidget* parent, const char* name, QRect geometry)
{
    QLabel* label = makeLabel(parent, name, "--", geometry);
    QFont font = label->font();
    font.setPixelSize(16);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text, QRect geometry)
{
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}

// A flat table made from a tree widget: no expand arrows, and whole rows are selected. Uniform row
// heights spare Qt from measuring each row of a long list.
QTreeWidget* makeReportList(QWidget* parent, const char* name, const QStringList& columns)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    return list;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here:
// AppDir must stay declared before log_, which is built from it, and log_ before flow_. The member
// AppDir is used because the parameter has been moved from by then.
TForm1::TForm1(std::filesystem::path appDir, Tfrmupload* handover, QWidget* parent)
    : QWidget(parent), handover_(handover), AppDir(std::move(appDir)), log_(AppDir), flow_(*this, log_)
{
    buildControls();
    // Needs the controls to exist already, because showMemo writes to Memo1.
    log_.setListener([this](const std::string& line) {
        reasons_.append(fromUtf8(line));
        showMemo();
    });
    FTPClient.setRunner(updater::runKeepingEventsAlive);
    SQLDatabase.setRunner(updater::runKeepingEventsAlive);
    // Transfer events arrive on the helper thread; the window handles them in order on its own.
    FTPClient.setEvents({
        [this](std::int64_t max) {
            // The number is captured by value since the lambda runs later, after the callback has
            // returned. Queued calls to one receiver keep their order, so begin, work and end are
            // handled in sequence, and Qt drops those still waiting if the window is destroyed.
            QMetaObject::invokeMethod(
                this, [this, max] { FTPClientWorkBegin(max); }, Qt::QueuedConnection);
        },
        [this](std::int64_t count) {
            QMetaObject::invokeMethod(
                this, [this, count] { FTPClientWork(count); }, Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { FTPClientWorkEnd(); }, Qt::QueuedConnection);
        },
        // On the window's own thread, before the wait.
        [this](const updater::Retry& retry) { setStatus(updater::retryingText(retry)); },
    });
    FTPClient.setLog(&log_);
}

TForm1::~TForm1() = default;

// Places the controls at absolute positions, which works because the window size is fixed. The
// right-hand column runs from x = 124 to 746: CurrentDirEdit, for example, starts at 124 + 410 =
// 534 and is 746 - 124 - 410 = 212 wide. Each control has the window as its parent, which deletes
// it.
void TForm1::buildControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Lumora软件升级..."));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::WindowTitleHint);
    setFixedSize(754, 390);
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    setFont(font);

    constexpr int statusHeight = 20;
    // height() is only right after setFixedSize above: 390 - 20 leaves a picture of 113 by 370,
    // ending where the status bar begins.
    Image1 = makeLabel(this, "Image1", "", QRect(0, 0, 113, height() - statusHeight));
    Image1->setPixmap(makeSidePicture(Image1->size()));
    Image1->setScaledContents(true);

    constexpr int left = 124;
    Label4 = makeLabel(this, "Label4", "网络上的升级列表信息文件", QRect(left, 10, 150, 16));
    Label5 = makeLabel(this, "Label5", "（此地址可以修改）", QRect(left + 150, 10, 120, 16));
    QPalette red = Label5->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label5->setPalette(red);
    CheckBox1 = new QCheckBox(QStringLiteral("数据库通"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(540, 8, 80, 20);
    // Both check boxes are indicators that the user cannot change. CheckBox2 also carries state:
    // FormCreate and FormCloseQuery read it back to learn whether the settings are scrambled.
    CheckBox1->setEnabled(false);
    CheckBox2 = new QCheckBox(QStringLiteral("Datainit.ini 加密"), this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setGeometry(624, 8, 124, 20);
    CheckBox2->setEnabled(false);

    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(left, 32, 290, 22);
    Label1 = makeLabel(this, "Label1", "升级产品名称目录：", QRect(left + 300, 35, 110, 16));
    CurrentDirEdit = new QLineEdit(this);
    CurrentDirEdit->setObjectName(QStringLiteral("CurrentDirEdit"));
    CurrentDirEdit->setGeometry(left + 410, 32, 746 - left - 410, 22);
    CurrentDirEdit->setReadOnly(true);

    // The column numbers are used elsewhere: itemsBuilt fills 0 to 4, rowTicked reads the tick in
    // column 0 and rowStatus writes column 4.
    ListView1 = makeReportList(this, "ListView1",
                               {QStringLiteral("文件名"), QStringLiteral("文件夹"), QStringLiteral("大小"),
                                QStringLiteral("日期"), QStringLiteral("状态")});
    ListView1->setGeometry(left, 62, 746 - left, 186);
    QHeaderView* header = ListView1->header();
    // With the last section not stretching, the date column takes the spare width: 622 - (150 + 80
    // + 120 + 60) leaves about 212 pixels, less the frame.
    header->setStretchLastSection(false);
    header->resizeSection(0, 150);
    header->resizeSection(1, 80);
    header->resizeSection(2, 120);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    header->resizeSection(4, 60);

    Label2 = makeLabel(this, "Label2", "当前下载进度：", QRect(left, 258, 90, 16));
    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(left + 92, 256, 746 - left - 92, 18);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    Label3 = makeLabel(this, "Label3", "总体下载进度：", QRect(left, 282, 90, 16));
    ProgressBar2 = new ProgressBar(this);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setGeometry(left + 92, 280, 746 - left - 92, 18);
    ProgressBar2->setTextVisible(false);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);

    Label7 = makeLabel(this, "Label7", "软件本地版本", QRect(left, 314, 80, 16));
    Label8 = makeValueLabel(this, "Label8", QRect(left + 80, 311, 60, 20));
    Label9 = makeLabel(this, "Label9", "升级到", QRect(left + 144, 314, 40, 16));
    Label10 = makeValueLabel(this, "Label10", QRect(left + 184, 311, 60, 20));
    Label11 = makeLabel(this, "Label11", "数据本地版本", QRect(left + 316, 314, 80, 16));
    Label12 = makeValueLabel(this, "Label12", QRect(left + 396, 311, 60, 20));
    Label13 = makeLabel(this, "Label13", "升级到", QRect(left + 460, 314, 40, 16));
    Label14 = makeValueLabel(this, "Label14", QRect(left + 500, 311, 60, 20));

    Button1 = makeButton(this, "Button1", "检测(&C)", QRect(left + 250, 338, 100, 26));
    Button2 = makeButton(this, "Button2", "确定下载更新(&D)", QRect(left + 356, 338, 130, 26));
    // Stays disabled until enableButtons allows a download.
    Button2->setEnabled(false);
    Button3 = makeButton(this, "Button3", "关闭(&X)", QRect(left + 492, 338, 746 - left - 492, 26));
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, height() - statusHeight, width(), statusHeight);
    StatusBar1->setSizeGripEnabled(false);
    setStatus(updater::text::kReady);

    // Working parts of the check that stay out of sight.
    lvRemote = makeReportList(this, "lvRemote",
                              {QStringLiteral("Name"), QStringLiteral("Size"),
                               QStringLiteral("Last Modified"), QStringLiteral("Type")});
    lvRemote->hide();
    ShellListView1 = new QListWidget(this);
    ShellListView1->setObjectName(QStringLiteral("ShellListView1"));
    ShellListView1->hide();
    // The size does not matter, as the button is never laid out visibly; its handler can still be
    // reached through click() or a direct call.
    BitBtn2 = makeButton(this, "BitBtn2", "下log 目录到 nowlog", QRect(0, 0, 10, 10));
    BitBtn2->hide();
    connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
    Button4 = makeButton(this, "Button4", "列出要下的文件", QRect(0, 0, 10, 10));
    Button4->hide();
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->hide();
}

void TForm1::setStatus(const std::string& text)
{
    StatusBar1->showMessage(fromUtf8(text));
}

void TForm1::enableButtons(bool check, bool download)
{
    Button1->setEnabled(check);
    Button2->setEnabled(download);
}

// The leading :: picks the free function, which the member of the same name would otherwise hide.
// The same goes for inform.
bool TForm1::askYesNo(const char* text)
{
    return ::askYesNo(this, QString::fromUtf8(text));
}

void TForm1::inform(const char* text, const std::string& detail)
{
    ::inform(this, QString::fromUtf8(text), fromUtf8(detail));
}

std::size_t TForm1::rowCount() const
{
    return static_cast<std::size_t>(ListView1->topLevelItemCount());
}

// The order matters: the settings supply the host, the login and the scrambled flag, and the check
// is built from all of these. The other handlers depend on this having run, since SettingsIni and
// check_ are null before it.
void TForm1::FormCreate()
{
    std::optional<updater::SettingsKey> key = updater::loadSettingsKey(AppDir);
    SettingsIni = std::make_unique<updater::Settings>(AppDir, key);
    ServerHost = SettingsIni->updateHost();
    Edit2->setText(QStringLiteral("ftp://") + fromGbk(ServerHost));
    CheckBox2->setChecked(SettingsIni->scrambled());
    login_ = SettingsIni->ftp(CheckBox2->isChecked());
    // Registered before the check and the recovery get to use the log, so that it knows the
    // secrets by the time they write to it.
    for (const std::string& secret : SettingsIni->secrets(CheckBox2->isChecked())) log_.addSecret(secret);
    check_ = std::make_unique<updater::UpdateCheck>(*SettingsIni, FTPClient, SQLDatabase, login_,
                                                    CheckBox2->isChecked(), log_);
    // When recovery returns false, neither the staging folders nor the first check follow.
    if (!flow_.recover(AppDir)) return;
    updater::ensureStagingFolders(AppDir);
    Button1Click();
}

// Rebuilds the whole text, script log first and reasons after it. The joining newline is added
// only when both are present: log "a" with reasons "b" and "c" gives three lines, while an empty
// log gives just "b" and "c".
void TForm1::showMemo()
{
    QString text = scriptLogText_;
    if (!reasons_.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + reasons_.join(QLatin1Char('\n'));
    Memo1->setPlainText(text);
}

// Dereferences check_, so FormCreate must have created it first.
void TForm1::Button1Click()
{
    flow_.check(*check_, FTPClient, transfer_, *this, AppDir);
}

// Runs one download pass from start to hand-over. The second bar counts rows: its maximum is the
// row count and rowPassed moves it on by one.
void TForm1::Button2Click()
{
    ProgressBar2->setMaximum(ListView1->topLevelItemCount());
    ProgressBar2->setValue(0);
    updater::PassOutcome outcome = flow_.pass(*SettingsIni, FTPClient, SQLDatabase, *this);
    ProgressBar2->setValue(0);
    flow_.passEnded(outcome);
    // closing_ is read only now, after the pass has returned, because the window may have been
    // closed while it ran; the user is then not shown a message. InstallUpdate also ends the event
    // loop, so it comes last.
    handover_->InstallUpdate(outcome, log_, !closing_);
}

void TForm1::Button3Click()
{
    close();
}

void TForm1::BitBtn2Click()
{
    if (!check_) return;
    try {
        // The label is the source of the installed version here. Before installedVersion has
        // filled it, the text "--" leads to the throw below, which shares the catch block with
        // real fetch errors.
        auto installed = updater::parseInteger(Label8->text().toStdString());
        if (!installed) throw std::runtime_error("no installed version yet");
        const auto& last = flow_.lastCheck();
        // A null release is passed when no check has finished or the last one found no release.
        check_->fetchNewerListFiles(*installed, last && last->release ? &*last->release : nullptr, *this);
    } catch (const std::exception& e) {
        log_.failure("", "cannot fetch the list files", e.what());
        setStatus(updater::text::kCheckFailed);
    }
}

void TForm1::Button4Click()
{
    if (!check_) return;
    Button1->setEnabled(false);
    updater::ItemList items = check_->buildItems(*this);
    try {
        // Checked before setRows, so a list with a rejected name is not handed to flow_ from here.
        updater::requireInstallableNames(items.items());
    } catch (const std::exception& e) {
        log_.failure("", "the release cannot be installed", e.what());
        setStatus(updater::text::kUnsafeNames);
        return;
    }
    flow_.setRows(items.items());
}

// Does nothing until FormCreate has created the check.
void TForm1::ConnectDatabase()
{
    if (check_) check_->connectDatabase(*this);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Set before anything else, because a download pass may be waiting further down the call
    // stack; Button2Click reads the flag once that pass returns.
    closing_ = true;
    FormCloseQuery();
    event->accept();
}

void TForm1::FormCloseQuery()
{
    // A transfer still running ends now; the check or pass then ends at its next step.
    FTPClient.shutDown();
    // The window can be closed before FormCreate has loaded any settings; there is nothing to
    // write then.
    if (!SettingsIni) return;
    try {
        SettingsIni->writeOnClose(ServerHost, CheckBox2->isChecked());
    } catch (const std::exception& e) {
        // Closing never fails on the settings file.
        log_.failure("", "cannot write datainit.inf", e.what());
    }
}

// The row must be below rowCount(), as topLevelItem returns null for an index outside the list.
// rowStatus has the same precondition.
bool TForm1::rowTicked(std::size_t row)
{
    return ListView1->topLevelItem(static_cast<int>(row))->checkState(0) == Qt::Checked;
}

void TForm1::rowStatus(std::size_t row, updater::RowStatus status)
{
    ListView1->topLevelItem(static_cast<int>(row))
        ->setText(4, QString::fromUtf8(updater::rowStatusText(status)));
}

// Kept in transfer_ for the transfer about to start; FTPClientWorkBegin takes the bar's maximum
// from there and not straight from the reported value.
void TForm1::expectedSize(std::int64_t size)
{
    transfer_.expect(size);
}

// Replaces the previous script log, whereas the reasons in showMemo keep adding up.
void TForm1::scriptLog(const std::string& log)
{
    scriptLogText_ = fromGbk(log);
    showMemo();
}

void TForm1::rowPassed()
{
    ProgressBar2->setValue(ProgressBar2->value() + 1);
    // Lets the bar repaint between rows. Other waiting events are handled too, so closeEvent can
    // run inside this call.
    QCoreApplication::processEvents();
}

void TForm1::FTPClientWorkBegin(std::int64_t max)
{
    // QProgressBar counts in int, so a larger size is capped: 3,000,000,000 bytes become
    // 2,147,483,647.
    ProgressBar1->setMaximum(static_cast<int>(std::min<std::int64_t>(transfer_.begin(max), INT32_MAX)));
}

void TForm1::FTPClientWork(std::int64_t count)
{
    StatusBar1->showMessage(fromUtf8(transfer_.work(count)));
    // QProgressBar ignores a value above its maximum, so the count is capped to leave the bar full
    // instead of stuck: with a maximum of 1000, a count of 1200 shows as 1000. The status text
    // still gets the uncapped count.
    ProgressBar1->setValue(static_cast<int>(std::min<std::int64_t>(count, ProgressBar1->maximum())));
}

void TForm1::FTPClientWorkEnd()
{
    transfer_.end();
    ProgressBar1->setValue(0);
}

void TForm1::checkStatus(const std::string& text)
{
    StatusBar1->showMessage(fromUtf8(text));
}

void TForm1::installedVersion(int version)
{
    Label8->setText(QString::number(version));
}

void TForm1::productDirRead(const std::string& dir)
{
    CurrentDirEdit->setText(fromGbk(dir));
}

void TForm1::serverVersions(const updater::VersionPair& versions)
{
    Label10->setText(QString::number(versions.client));
    Label14->setText(QString::number(versions.database));
}

// Replaces the hidden listing. The rows are collected first and added in one call, which spares
// the widget an update per row and gives it ownership of them.
void TForm1::remoteListing(const std::vector<updater::RemoteEntry>& entries)
{
    lvRemote->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(entries.size()));
    for (const auto& e : entries) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, fromUtf8(e.name));
        row->setText(1, QString::number(e.size));
        row->setText(2, fromUtf8(updater::dateText(e.date)));
        row->setText(3, QString::fromUtf8(updater::entryKindText(e.kind)));
        rows.append(row);
    }
    lvRemote->addTopLevelItems(rows);
}

void TForm1::listFilesFound(const std::vector<std::filesystem::path>& files)
{
    ShellListView1->clear();
    for (const auto& f : files) ShellListView1->addItem(fromUtf8(f.filename().string()));
}

// Keeps a copy of the items for IsListed and rebuilds the visible rows in the same order, so row n
// stands for item n. That match is what lets the pass refer to files by row number.
void TForm1::itemsBuilt(const updater::ItemList& items)
{
    ListView1->clear();
    items_ = items;
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(items.size()));
    const QString notFetched = QString::fromUtf8(updater::rowStatusText(updater::RowStatus::NotFetched));
    for (const auto& item : items.items()) {
        auto* row = new QTreeWidgetItem;
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // Setting a check state is what makes the box appear; each file starts out selected for
        // download.
        row->setCheckState(0, Qt::Checked);
        row->setText(0, fromGbk(item.name));
        row->setText(1, fromGbk(item.type));
        row->setText(2, fromGbk(item.size));
        row->setText(3, fromGbk(item.date));
        row->setText(4, notFetched);
        rows.append(row);
    }
    ListView1->addTopLevelItems(rows);
}

void TForm1::databaseConnected(bool connected)
{
    CheckBox1->setChecked(connected);
    setStatus(connected ? updater::text::kDatabaseConnected : updater::text::kDatabaseNotConnected);
}

// The database version arrives as text, unlike the client version, and is shown unchanged.
void TForm1::installedDatabaseVersion(const std::string& version)
{
    Label12->setText(fromUtf8(version));
}
