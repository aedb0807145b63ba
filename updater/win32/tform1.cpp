/*
 * Runs the updater's main window on the Windows API. The constructor creates the window and its
 * controls and wires up the transfer events; FormCreate must follow, since it creates the settings
 * and the check that the buttons work with. Clicks arrive through windowProc and handle, go to
 * flow_, and come back as calls to the view methods, which write the results into the controls.
 * Transfer events take another path: the helper thread stores a number in an atomic and posts a
 * message, and the window's thread then updates the progress bar and status text.
 */
#include "tform1.h"

#include "controls.h"
#include "keep_alive.h"
#include "local_paths.h"
#include "message_boxes.h"
#include "staging.h"
#include "text_codec.h"
#include "texts.h"
#include "tfrmupload.h"
#include "version_number.h"
#include "win32_error.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <climits>

using namespace updater::win32;

namespace {

// Transfer events arrive on the helper thread; the window handles them in order on its own.
constexpr UINT kWorkBegin = WM_APP + 1;
constexpr UINT kWork = WM_APP + 2;
constexpr UINT kWorkEnd = WM_APP + 3;
// The posted messages carry no numbers, so the values wait here, 64 bits wide even where WPARAM
// has 32. A handler reads the newest value, not the one that belonged to its message: if 100, 200
// and 300 are stored before the first kWork is handled, that message already shows 300.
std::atomic<std::int64_t> announcedMax{0};
std::atomic<std::int64_t> latestCount{0};

// Left edge of the controls, 11 pixels clear of the side picture, which is 113 wide.
constexpr int kLeft = 124;
constexpr int kStatusHeight = 20;
constexpr int kSidePictureWidth = 113;
constexpr COLORREF kRed = RGB(255, 0, 0);

std::wstring wide(const std::string& utf8)
{
    return updater::widen(utf8);
}

// Settings and item texts are held in GBK and come through here; texts that are already UTF-8 go
// straight to wide. Mixing the two up garbles Chinese text.
std::wstring fromGbk(const std::string& gbk)
{
    return wide(updater::gbkToUtf8(gbk));
}

int CALLBACK fontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM seen)
{
    *reinterpret_cast<bool*>(seen) = true;
    // Zero ends the enumeration, as one match is enough.
    return 0;
}

// 宋体 where Windows has it, else a Chinese font that the system (or Wine) has.
std::wstring chineseFace(HDC dc)
{
    // The order is the preference: the first face that the enumeration reports wins.
    for (const wchar_t* face : {L"SimSun", L"NSimSun", L"WenQuanYi Micro Hei", L"Noto Sans CJK SC"}) {
        LOGFONTW wanted{};
        wanted.lfCharSet = DEFAULT_CHARSET;
        // The structure was zeroed and the copy stops one short of its end, so the name stays
        // terminated.
        wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
        bool found = false;
        ::EnumFontFamiliesExW(dc, &wanted, &fontFound, reinterpret_cast<LPARAM>(&found), 0);
        if (found) return face;
    }
    // With none of them installed, the name is still usable: CreateFontW maps an unknown face to
    // the nearest font it has.
    return L"SimSun";
}

HFONT makeFont(const std::wstring& face, int pixels)
{
    // A negative height asks for the character height without internal leading, so 12 means
    // 12-pixel characters and not a 12-pixel line.
    return ::CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// The hint beside the address and the four version values; handle asks this when a label is about
// to be drawn.
bool isRedLabel(int id)
{
    return id == Label5 || id == Label8 || id == Label10 || id == Label12 || id == Label14;
}

void addColumn(HWND list, int index, const wchar_t* title, int width)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    // The field is not const because the same structure also serves for reading; inserting does
    // not write to the text.
    column.pszText = const_cast<wchar_t*>(title);
    column.cx = width;
    ListView_InsertColumn(list, index, &column);
}

// The row must exist already. The list keeps its own copy of the text, so a temporary string will
// do.
void setCell(HWND list, int row, int column, const std::wstring& text)
{
    ListView_SetItemText(list, row, column, const_cast<wchar_t*>(text.c_str()));
}

int addRow(HWND list, const std::wstring& first)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // Inserting at the current count appends, and as the lists have no sorting style, rows stay in
    // the order they were added.
    item.iItem = ListView_GetItemCount(list);
    item.pszText = const_cast<wchar_t*>(first.c_str());
    return ListView_InsertItem(list, &item);
}

}  // namespace

// Members are built in the order the header declares them: AppDir before log_, which reads it, and
// log_ before flow_, which receives it. Moving those fields would pass on something not yet built.
TForm1::TForm1(HINSTANCE instance, std::filesystem::path appDir, Tfrmupload& handover)
    : instance_(instance), handover_(handover), AppDir(std::move(appDir)), log_(AppDir), flow_(*this, log_)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TForm1::windowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    ::RegisterClassExW(&wc);

    // A fixed dialog border around a client area of 754 x 390, centred on the desktop.
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    // Starts as the bare client area; AdjustWindowRectEx then pushes the edges outwards, so left
    // and top turn negative and the full size has to be taken as a difference.
    RECT frame{0, 0, 754, 390};
    ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    // The work area leaves out the taskbar and need not start at 0, hence the left and top offsets
    // below. With a work area 1920 wide from 0 and a window 760 wide, x is (1920 - 760) / 2 = 580.
    RECT desktop{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int x = desktop.left + ((desktop.right - desktop.left) - width) / 2;
    const int y = desktop.top + ((desktop.bottom - desktop.top) - height) / 2;
    // The last argument reaches windowProc in WM_NCCREATE, which ties the window to this object.
    // The style lacks WS_VISIBLE, so the window starts hidden.
    hwnd_ = ::CreateWindowExW(exStyle, kFormClass, wide("Lumora软件升级...").c_str(), style, x, y, width,
                              height, nullptr, nullptr, instance, this);
    buildControls();

    // Reasons gather over the whole run, one to a line, and the memo is rebuilt after each.
    log_.setListener([this](const std::string& line) {
        reasons_ += (reasons_.empty() ? "" : "\n") + line;
        showMemo();
    });
    // Blocking calls go through this runner while messages are still dispatched, so a click or
    // WM_CLOSE can be handled while a check or pass is unfinished further up the stack.
    FTPClient.setRunner(updater::runKeepingWindowAlive);
    SQLDatabase.setRunner(updater::runKeepingWindowAlive);
    // The three posting callbacks run on the helper thread; they capture only a copy of the handle
    // and so touch no member of the form.
    HWND form = hwnd_;
    FTPClient.setEvents({
        [form](std::int64_t max) {
            // Stored before the message is posted, so the handler cannot find a value older than
            // its event.
            announcedMax = max;
            ::PostMessageW(form, kWorkBegin, 0, 0);
        },
        [form](std::int64_t count) {
            latestCount = count;
            ::PostMessageW(form, kWork, 0, 0);
        },
        [form] { ::PostMessageW(form, kWorkEnd, 0, 0); },
        // On the window's own thread, before the wait.
        [this](const updater::Retry& retry) { setStatus(updater::retryingText(retry)); },
    });
    FTPClient.setLog(&log_);
}

TForm1::~TForm1()
{
    // The pointer is cleared first, so the messages that DestroyWindow sends go to DefWindowProcW
    // and not to a form already being destroyed. The fonts go last because the controls use them
    // until then.
    if (hwnd_ != nullptr) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
    if (font_ != nullptr) ::DeleteObject(font_);
    if (valueFont_ != nullptr) ::DeleteObject(valueFont_);
}

void TForm1::buildControls()
{
    HDC dc = ::GetDC(hwnd_);
    const std::wstring face = chineseFace(dc);
    ::ReleaseDC(hwnd_, dc);
    font_ = makeFont(face, 12);
    valueFont_ = makeFont(face, 16);
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

    // The id travels in the menu argument, as is the rule for child windows, and control() later
    // finds the child by it. WS_VISIBLE is left to the caller, which is how the working parts at
    // the end stay hidden.
    auto make = [this](const wchar_t* kind, int id, const std::string& text, DWORD style, int x, int y, int w,
                       int h, DWORD exStyle = 0) {
        HWND child = ::CreateWindowExW(exStyle, kind, wide(text).c_str(), WS_CHILD | style, x, y, w, h, hwnd_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
        ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return child;
    };
    const DWORD shown = WS_VISIBLE;
    auto label = [&](int id, const char* text, int x, int y, int w, int h) {
        return make(L"STATIC", id, text, shown | SS_LEFT | SS_NOPREFIX, x, y, w, h);
    };
    // Shows "--" until a version is known, in the larger font, which replaces the one that make
    // has set.
    auto value = [&](int id, int x, int y) {
        HWND v = label(id, "--", x, y, 60, 20);
        ::SendMessageW(v, WM_SETFONT, reinterpret_cast<WPARAM>(valueFont_), FALSE);
    };

    label(Label4, "网络上的升级列表信息文件", kLeft, 10, 150, 16);
    label(Label5, "（此地址可以修改）", kLeft + 150, 10, 120, 16);
    make(L"BUTTON", CheckBox1, "数据库通", shown | WS_DISABLED | BS_CHECKBOX, 540, 8, 80, 20);
    make(L"BUTTON", CheckBox2, "Datainit.ini 加密", shown | WS_DISABLED | BS_CHECKBOX, 624, 8, 124, 20);
    make(L"EDIT", Edit2, "", shown | WS_TABSTOP | ES_AUTOHSCROLL, kLeft, 32, 290, 22, WS_EX_CLIENTEDGE);
    label(Label1, "升级产品名称目录：", kLeft + 300, 35, 110, 16);
    make(L"EDIT", CurrentDirEdit, "", shown | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, kLeft + 410, 32,
         746 - kLeft - 410, 22, WS_EX_CLIENTEDGE);

    // The list is 746 - 124 = 622 pixels wide. Its columns take 150 + 80 + 120 + 208 + 60 = 618,
    // which leaves 4 for the sunken border.
    HWND list = make(WC_LISTVIEWW, ListView1, "", shown | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, kLeft,
                     62, 746 - kLeft, 186, WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    addColumn(list, 0, wide("文件名").c_str(), 150);
    addColumn(list, 1, wide("文件夹").c_str(), 80);
    addColumn(list, 2, wide("大小").c_str(), 120);
    // "日期" takes what the others leave.
    addColumn(list, 3, wide("日期").c_str(), 746 - kLeft - 150 - 80 - 120 - 60 - 4);
    addColumn(list, 4, wide("状态").c_str(), 60);

    label(Label2, "当前下载进度：", kLeft, 258, 90, 16);
    make(PROGRESS_CLASSW, ProgressBar1, "", shown, kLeft + 92, 256, 746 - kLeft - 92, 18);
    label(Label3, "总体下载进度：", kLeft, 282, 90, 16);
    make(PROGRESS_CLASSW, ProgressBar2, "", shown, kLeft + 92, 280, 746 - kLeft - 92, 18);
    // A starting range only: a transfer sets its own on the first bar, and a download pass sets
    // the row count on the second.
    for (int bar : {ProgressBar1, ProgressBar2}) ::SendMessageW(control(bar), PBM_SETRANGE32, 0, 100);

    label(Label7, "软件本地版本", kLeft, 314, 80, 16);
    value(Label8, kLeft + 80, 311);
    label(Label9, "升级到", kLeft + 144, 314, 40, 16);
    value(Label10, kLeft + 184, 311);
    label(Label11, "数据本地版本", kLeft + 316, 314, 80, 16);
    value(Label12, kLeft + 396, 311);
    label(Label13, "升级到", kLeft + 460, 314, 40, 16);
    value(Label14, kLeft + 500, 311);

    make(L"BUTTON", Button1, "检测(&C)", shown | WS_TABSTOP | BS_PUSHBUTTON, kLeft + 250, 338, 100, 26);
    // Starts disabled; enableButtons switches it when the flow says so.
    make(L"BUTTON", Button2, "确定下载更新(&D)", shown | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON,
         kLeft + 356, 338, 130, 26);
    make(L"BUTTON", Button3, "关闭(&X)", shown | WS_TABSTOP | BS_PUSHBUTTON, kLeft + 492, 338,
         746 - kLeft - 492, 26);

    // Simple mode makes the bar one single text field, the one that setStatus addresses with
    // SB_SIMPLEID.
    HWND status = make(STATUSCLASSNAMEW, StatusBar1, "", shown, 0, 390 - kStatusHeight, 754, kStatusHeight);
    ::SendMessageW(status, SB_SIMPLE, TRUE, 0);
    setStatus(updater::text::kReady);

    // Working parts of the check that stay out of sight.
    HWND remote = make(WC_LISTVIEWW, lvRemote, "", LVS_REPORT, 0, 0, 10, 10);
    addColumn(remote, 0, L"Name", 100);
    addColumn(remote, 1, L"Size", 60);
    addColumn(remote, 2, L"Last Modified", 80);
    addColumn(remote, 3, L"Type", 60);
    make(L"LISTBOX", ShellListView1, "", 0, 0, 0, 10, 10);
    make(L"BUTTON", BitBtn2, "下log 目录到 nowlog", BS_PUSHBUTTON, 0, 0, 10, 10);
    make(L"BUTTON", Button4, "列出要下的文件", BS_PUSHBUTTON, 0, 0, 10, 10);
    // Never visible, yet showMemo keeps its text up to date.
    make(L"EDIT", Memo1, "", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 0, 10, 10);
}

LRESULT CALLBACK TForm1::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The first message that carries the object. The handle is stored here because messages reach
    // handle() before CreateWindowExW has returned and assigned it.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<TForm1*>(create->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // No object is attached before WM_NCCREATE or once the destructor has cleared the pointer.
    if (form == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    return form->handle(message, wParam, lParam);
}

LRESULT TForm1::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case Button1:
                        Button1Click();
                        return 0;
                    case Button2:
                        Button2Click();
                        return 0;
                    case Button3:
                    // Esc, where it is treated as in a dialog, comes as IDCANCEL with a
                    // notification code of 0, which equals BN_CLICKED.
                    case IDCANCEL:
                        Button3Click();
                        return 0;
                }
            }
            break;
        // Read-only and disabled edit fields send this too, so the product directory field gets
        // the grey background as well. The returned brush belongs to the system and must not be
        // deleted.
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            if (isRedLabel(id)) ::SetTextColor(dc, kRed);
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint also marks the area as painted; without it Windows would keep sending
            // WM_PAINT.
            HDC dc = ::BeginPaint(hwnd_, &paint);
            paintSidePicture(dc);
            ::EndPaint(hwnd_, &paint);
            return 0;
        }
        case kWorkBegin:
            FTPClientWorkBegin(announcedMax);
            return 0;
        case kWork:
            FTPClientWork(latestCount);
            return 0;
        case kWorkEnd:
            FTPClientWorkEnd();
            return 0;
        case WM_CLOSE:
            // Set before anything else, so a pass that is still running ends without a notice to
            // the user. Returning 0 keeps DefWindowProcW from destroying the window, which is left
            // to the destructor.
            closing_ = true;
            FormCloseQuery();
            // A blocking call still running ends first; the loops then end with the quit.
            ::ShowWindow(hwnd_, SW_HIDE);
            ::PostQuitMessage(0);
            return 0;
    }
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

void TForm1::paintSidePicture(HDC dc) const
{
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const int height = client.bottom - kStatusHeight;
    // A sky from deep to light blue, drawn in bands.
    for (int y = 0; y < height; y += 2) {
        // Runs from 0 at the top to just under 1. With a height of 390 - 20 = 370, the band at y =
        // 184 has t of about 0.497 and the colour RGB(56, 120, 181).
        double t = static_cast<double>(y) / height;
        COLORREF colour =
            RGB(18 + static_cast<int>(t * 78), 74 + static_cast<int>(t * 94), 140 + static_cast<int>(t * 84));
        HBRUSH brush = ::CreateSolidBrush(colour);
        // The lower edge is clipped, so an odd height does not paint into the status bar's strip.
        RECT band{0, y, kSidePictureWidth, std::min(y + 2, height)};
        ::FillRect(dc, &band, brush);
        ::DeleteObject(brush);
    }
    // Two arcs: the usual sign of "bring up to date".
    HPEN pen = ::CreatePen(PS_SOLID, 7, RGB(255, 255, 255));
    // The old pen has to be selected again before DeleteObject, since a pen still in use by a
    // device context must not be deleted.
    HGDIOBJ oldPen = ::SelectObject(dc, pen);
    // At a height of 370 this gives a centre of (56, 118) and a radius of 33. Arcs are drawn
    // anticlockwise by default, so the first passes over the top and the second under the bottom,
    // with a gap of about 32 pixels on either side.
    const int cx = kSidePictureWidth / 2, cy = height * 32 / 100, r = kSidePictureWidth * 30 / 100;
    ::Arc(dc, cx - r, cy - r, cx + r, cy + r, cx + r, cy - r / 2, cx - r, cy - r / 2);
    ::Arc(dc, cx - r, cy - r, cx + r, cy + r, cx - r, cy + r / 2, cx + r, cy + r / 2);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(pen);

    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(255, 255, 255));
    // Kept from the first selection, so the context gets its own font back after both form fonts
    // have been used.
    HGDIOBJ oldFont = ::SelectObject(dc, valueFont_);
    RECT name{0, height * 55 / 100, kSidePictureWidth, height * 55 / 100 + 28};
    ::DrawTextW(dc, L"Lumora", -1, &name, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(dc, font_);
    RECT caption{0, name.bottom, kSidePictureWidth, name.bottom + 22};
    ::DrawTextW(dc, wide("软件升级").c_str(), -1, &caption, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(dc, oldFont);
}

void TForm1::setText(int id, const std::string& utf8)
{
    ::SetWindowTextW(control(id), wide(utf8).c_str());
}

void TForm1::FormCreate()
{
    // May be empty; the settings are given the result either way.
    std::optional<updater::SettingsKey> key = updater::loadSettingsKey(AppDir);
    SettingsIni = std::make_unique<updater::Settings>(AppDir, key);
    ServerHost = SettingsIni->updateHost();
    ::SetWindowTextW(control(Edit2), (L"ftp://" + fromGbk(ServerHost)).c_str());
    scrambled_ = SettingsIni->scrambled();
    ::SendMessageW(control(CheckBox2), BM_SETCHECK, scrambled_ ? BST_CHECKED : BST_UNCHECKED, 0);
    login_ = SettingsIni->ftp(scrambled_);
    // Registered before check_ is built, so the log knows these values before any step of the
    // check can write to it.
    for (const std::string& secret : SettingsIni->secrets(scrambled_)) log_.addSecret(secret);
    check_ = std::make_unique<updater::UpdateCheck>(*SettingsIni, FTPClient, SQLDatabase, login_, scrambled_,
                                                    log_);
    // When recovery returns false, neither the staging folders nor the first check follow. The
    // check object exists by then, so Button1Click can still start one.
    if (!flow_.recover(AppDir)) return;
    updater::ensureStagingFolders(AppDir);
    Button1Click();
}

void TForm1::Button1Click()
{
    // Empty until FormCreate has built it; a click before that does nothing.
    if (!check_) return;
    flow_.check(*check_, FTPClient, transfer_, *this, AppDir);
}

void TForm1::Button2Click()
{
    // The overall bar counts rows, not bytes: with 7 rows its range is 0 to 7, and rowPassed moves
    // it on by one. Rows must therefore be in the list before the pass starts.
    overall_ = 0;
    ::SendMessageW(control(ProgressBar2), PBM_SETRANGE32, 0, static_cast<LPARAM>(rowCount()));
    ::SendMessageW(control(ProgressBar2), PBM_SETPOS, 0, 0);
    updater::PassOutcome outcome = flow_.pass(*SettingsIni, FTPClient, SQLDatabase, *this);
    ::SendMessageW(control(ProgressBar2), PBM_SETPOS, 0, 0);
    flow_.passEnded(outcome);
    // closing_ is read after the pass has returned, so closing the window halfway through counts.
    // This call also posts the quit message, so a pass is the last thing the window does.
    handover_.InstallUpdate(outcome, log_, hwnd_, !closing_);
}

// Takes the same way out as the title bar's close button.
void TForm1::Button3Click()
{
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void TForm1::FormCloseQuery()
{
    // A transfer still running ends now; the check or pass then ends at its next step.
    FTPClient.shutDown();
    // A window closed before FormCreate has loaded the settings has nothing to write back.
    if (!SettingsIni) return;
    try {
        SettingsIni->writeOnClose(ServerHost, scrambled_);
    } catch (const std::exception& e) {
        // Closing never fails on the settings file.
        log_.failure("", "cannot write datainit.inf", e.what());
    }
}

// Rebuilds the whole text, script log first and gathered reasons below, so either part can change
// without losing the other.
void TForm1::showMemo()
{
    std::string text = scriptLogText_;
    if (!reasons_.empty()) text += (text.empty() ? "" : "\n") + reasons_;
    std::string crlf;
    for (char c : text) {
        // Edit controls break lines only at CR LF. A CR is added just where it is absent:
        // "a\nb\r\nc" becomes "a\r\nb\r\nc".
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
        crlf += c;
    }
    setText(Memo1, crlf);
}

void TForm1::setStatus(const std::string& text)
{
    const std::wstring shown = wide(text);
    ::SendMessageW(control(StatusBar1), SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(shown.c_str()));
    // Also its window text, which another program (a test, a support tool) can read.
    ::SetWindowTextW(control(StatusBar1), shown.c_str());
}

void TForm1::enableButtons(bool check, bool download)
{
    ::EnableWindow(control(Button1), check);
    ::EnableWindow(control(Button2), download);
}

bool TForm1::askYesNo(const char* text)
{
    // The leading :: is needed, because inside the class the member's name hides the free
    // function.
    return ::askYesNo(hwnd_, text);
}

void TForm1::inform(const char* text, const std::string& detail)
{
    ::inform(hwnd_, text, detail);
}

std::size_t TForm1::rowCount() const
{
    return static_cast<std::size_t>(ListView_GetItemCount(control(ListView1)));
}

void TForm1::FTPClientWorkBegin(std::int64_t max)
{
    // The bar takes 32-bit limits. A transfer of 5,000,000,000 bytes gets the range 0 to
    // 2,147,483,647, and FTPClientWork caps the position to match, so the bar is full from that
    // count on while the status text still gets the true one.
    progressMaximum_ = std::min<std::int64_t>(transfer_.begin(max), INT32_MAX);
    ::SendMessageW(control(ProgressBar1), PBM_SETRANGE32, 0, static_cast<LPARAM>(progressMaximum_));
}

void TForm1::FTPClientWork(std::int64_t count)
{
    setStatus(transfer_.work(count));
    ::SendMessageW(control(ProgressBar1), PBM_SETPOS, static_cast<WPARAM>(std::min(count, progressMaximum_)),
                   0);
}

void TForm1::FTPClientWorkEnd()
{
    // The bar goes back to empty, ready for the next file.
    transfer_.end();
    ::SendMessageW(control(ProgressBar1), PBM_SETPOS, 0, 0);
}

void TForm1::checkStatus(const std::string& text)
{
    setStatus(text);
}

void TForm1::installedVersion(int version)
{
    setText(Label8, std::to_string(version));
}

void TForm1::productDirRead(const std::string& dir)
{
    ::SetWindowTextW(control(CurrentDirEdit), fromGbk(dir).c_str());
}

void TForm1::serverVersions(const updater::VersionPair& versions)
{
    setText(Label10, std::to_string(versions.client));
    setText(Label14, std::to_string(versions.database));
}

void TForm1::remoteListing(const std::vector<updater::RemoteEntry>& entries)
{
    HWND list = control(lvRemote);
    // A check can run more than once, so the rows of the previous one go first.
    ListView_DeleteAllItems(list);
    for (const auto& e : entries) {
        int row = addRow(list, wide(e.name));
        setCell(list, row, 1, std::to_wstring(e.size));
        setCell(list, row, 2, wide(updater::dateText(e.date)));
        setCell(list, row, 3, wide(updater::entryKindText(e.kind)));
    }
}

void TForm1::listFilesFound(const std::vector<std::filesystem::path>& files)
{
    // Only file names are shown, without their folders; on Windows a path holds wide characters,
    // so they need no conversion.
    HWND list = control(ShellListView1);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const auto& f : files)
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.filename().c_str()));
}

void TForm1::itemsBuilt(const updater::ItemList& items)
{
    // Redrawing is off while the rows go in, which avoids flicker. It must be turned on again
    // afterwards, and the list invalidated, or the new rows might not be painted.
    HWND list = control(ListView1);
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(list);
    const std::wstring notFetched = wide(updater::rowStatusText(updater::RowStatus::NotFetched));
    for (const auto& item : items.items()) {
        // Rows keep the order of the items, so a row number is also the item's position in the
        // list.
        int row = addRow(list, fromGbk(item.name));
        // Rows start ticked; the user unticks what should be left out, and rowTicked reads that
        // back.
        ListView_SetCheckState(list, row, TRUE);
        setCell(list, row, 1, fromGbk(item.type));
        setCell(list, row, 2, fromGbk(item.size));
        setCell(list, row, 3, fromGbk(item.date));
        setCell(list, row, 4, notFetched);
    }
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
}

void TForm1::databaseConnected(bool connected)
{
    ::SendMessageW(control(CheckBox1), BM_SETCHECK, connected ? BST_CHECKED : BST_UNCHECKED, 0);
    setStatus(connected ? updater::text::kDatabaseConnected : updater::text::kDatabaseNotConnected);
}

void TForm1::installedDatabaseVersion(const std::string& version)
{
    setText(Label12, version);
}

bool TForm1::rowTicked(std::size_t row)
{
    // The row has to exist: the tick is read from the control itself, not from a copy kept here.
    return ListView_GetCheckState(control(ListView1), static_cast<int>(row)) != 0;
}

void TForm1::rowStatus(std::size_t row, updater::RowStatus status)
{
    // Column 4 is the status column, which itemsBuilt has filled with the not-fetched text.
    setCell(control(ListView1), static_cast<int>(row), 4, wide(updater::rowStatusText(status)));
}

void TForm1::expectedSize(std::int64_t size)
{
    transfer_.expect(size);
}

void TForm1::scriptLog(const std::string& log)
{
    // Replaces the earlier script log, whereas reasons_ only grows.
    scriptLogText_ = updater::gbkToUtf8(log);
    showMemo();
}

void TForm1::rowPassed()
{
    ::SendMessageW(control(ProgressBar2), PBM_SETPOS, static_cast<WPARAM>(++overall_), 0);
    // Lets the window repaint between rows.
    MSG msg;
    // Handlers run from inside the pass here, including those of transfer messages still in the
    // queue.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessageW has taken the quit out of the queue, so it is posted again for the outer
        // loop. Without the break this loop would keep fetching it and never end.
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        updater::dispatchMessage(msg);
    }
}
