// The serial and HID paths of Korvel.dll through the Windows calls, and the identity card's text
// and photo as a Chinese Windows sees them, run under Wine against the virtual reader that runs
// natively (reader_host.cpp). scripts/windows-tests maps COM5 and COM100 to the reader's first
// pty, COM6 and COM119 to its second, and names the reader's control port in KORVEL_SIM_CONTROL.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvel.h"

namespace {

constexpr int32_t first_pty_port = 4;      // COM5
constexpr int32_t second_pty_port = 5;     // COM6
constexpr int32_t first_pty_alias = 99;    // COM100, on the first pty too
constexpr int32_t second_pty_alias = 118;  // COM119, on the second pty too
constexpr const char* version_request = "Q&X00046060";

// The control connection to the virtual reader.
class reader_control {
public:
    reader_control()
    {
        WSADATA wsa;
        if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
        started_ = true;
        const char* port = std::getenv("KORVEL_SIM_CONTROL");
        if (!port) return;
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(static_cast<u_short>(std::atoi(port)));
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        if (socket_ != INVALID_SOCKET &&
            ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }
    ~reader_control()
    {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        if (started_) ::WSACleanup();
    }
    reader_control(const reader_control&) = delete;
    reader_control& operator=(const reader_control&) = delete;

    bool connected() const { return socket_ != INVALID_SOCKET; }

    // Sends one request line and returns the answer line ("" when the connection failed).
    std::string request(const std::string& line)
    {
        const std::string out = line + "\n";
        if (::send(socket_, out.data(), static_cast<int>(out.size()), 0) != static_cast<int>(out.size())) return "";
        std::string answer;
        char c = 0;
        while (::recv(socket_, &c, 1, 0) == 1 && c != '\n') answer += c;
        return answer;
    }

    // The command frames the reader received since the last reset, as text.
    std::vector<std::string> frames()
    {
        std::vector<std::string> result;
        const std::string text = request("frames");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            result.push_back(text_of_hex(text.substr(start, end - start)));
            start = end + 1;
        }
        return result;
    }

    uint32_t line_speed(int pty)
    {
        return static_cast<uint32_t>(std::stoul(request("speed " + std::to_string(pty))));
    }

private:
    static std::string text_of_hex(const std::string& hex)
    {
        std::string text;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return text;
    }

    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
};

reader_control& reader()
{
    static reader_control control;
    return control;
}

bool is_usb_handle(int32_t handle) { return handle >= 180 && handle <= 197; }

bool running_under_wine()
{
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string program_folder()
{
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, length);
    return program.substr(0, program.find_last_of('\\'));
}

std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool file_exists(const char* path) { return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// A fresh folder under the temporary folder as the current directory, for as long as it lives.
class working_folder {
public:
    working_folder()
    {
        char temp[MAX_PATH];
        char name[MAX_PATH];
        ::GetCurrentDirectoryA(MAX_PATH, previous_);
        if (!::GetTempPathA(MAX_PATH, temp) || !::GetTempFileNameA(temp, "kv", 0, name)) return;
        ::DeleteFileA(name);
        if (::CreateDirectoryA(name, nullptr) && ::SetCurrentDirectoryA(name)) path_ = name;
    }
    ~working_folder()
    {
        ::SetCurrentDirectoryA(previous_);
        if (path_.empty()) return;
        for (const char* file : {"wltrs.dll", "photo.bmp"}) ::DeleteFileA((path_ + "\\" + file).c_str());
        ::RemoveDirectoryA(path_.c_str());
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

    const std::string& path() const { return path_; }

private:
    char previous_[MAX_PATH] = {};
    std::string path_;
};

class WindowsLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader().connected()) << "no virtual reader: KORVEL_SIM_CONTROL must name its control port";
        ASSERT_EQ(reader().request("reset"), "ok");
    }
};

// A reader opened on the first pty, with the version request of the open forgotten.
class OpenReader : public WindowsLink {
protected:
    void SetUp() override
    {
        WindowsLink::SetUp();
        ASSERT_EQ(reader().request("card reader version QXW"), "ok");
        handle = qx_init(first_pty_port, 115200);
        ASSERT_GT(handle, 0);
        ASSERT_EQ(reader().request("reset"), "ok");
    }
    void TearDown() override
    {
        if (handle > 0) {
            EXPECT_EQ(qx_exit(handle), 0);
        }
    }

    int32_t handle = -1;
};

TEST_F(OpenReader, VersionRequestIsTheBareFrameAndTheAnswerIsWrittenInHex)
{
    char text[16];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_STREQ(text, "515857");
    EXPECT_EQ(text[7], 'x');
    EXPECT_EQ(reader().frames(), std::vector<std::string>{version_request});
    EXPECT_EQ(reader().request("stray"), "");
}

TEST_F(OpenReader, BadAnswersFailWithoutTouchingTheOutputAndTheLinkRecovers)
{
    const char* faults[] = {"status 5", "wrong_check", "wrong_lead_in", "odd_length", "short_length",
                            "oversized_length"};
    for (const char* fault : faults) {
        ASSERT_EQ(reader().request(std::string("fault ") + fault), "ok");
        char text[16] = "untouched";
        EXPECT_EQ(qx_getver(handle, text), -1) << fault;
        EXPECT_STREQ(text, "untouched") << fault;
        EXPECT_EQ(qx_getver(handle, text), 0) << fault;
        EXPECT_STREQ(text, "515857") << fault;
    }
    EXPECT_EQ(reader().frames().size(), 12u);
}

TEST_F(OpenReader, LowerCaseAndStalledAnswersAreAccepted)
{
    char text[16];
    ASSERT_EQ(reader().request("fault lower_case"), "ok");
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_STREQ(text, "515857");
    ASSERT_EQ(reader().request("fault stall 0 5 300"), "ok");
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_STREQ(text, "515857");
}

TEST_F(OpenReader, ReaderThatStopsMidAnswerEndsTheExchangeAtTheReadTimeOut)
{
    ASSERT_EQ(reader().request("fault cut_short 0 9"), "ok");
    char text[16] = "untouched";
    EXPECT_EQ(qx_getver(handle, text), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(qx_getver(handle, text), 0);
    EXPECT_EQ(reader().frames(), (std::vector<std::string>{version_request, version_request}));
}

TEST_F(WindowsLink, PortNumbersNameComPortsAndSetTheBaudRate)
{
    const struct {
        int32_t port;
        int pty;
        uint32_t baud;
    } cases[] = {{first_pty_port, 0, 9600}, {first_pty_alias, 0, 19200}, {second_pty_alias, 1, 115200}};
    for (const auto& c : cases) {
        ASSERT_EQ(reader().request("reset"), "ok");
        const int32_t handle = qx_init(c.port, c.baud);
        ASSERT_GT(handle, 0) << c.port;
        EXPECT_FALSE(is_usb_handle(handle));
        EXPECT_EQ(reader().line_speed(c.pty), c.baud) << c.port;
        EXPECT_EQ(reader().frames(), std::vector<std::string>{version_request}) << c.port;
        EXPECT_EQ(qx_exit(handle), 0);
    }
}

// Windows' serial driver admits one open handle per port, besides the sharing mode of 0 that the
// library asks for; Wine enforces neither for a device, so the case can only run on Windows.
TEST_F(WindowsLink, HeldPortIsRefused)
{
    if (running_under_wine()) GTEST_SKIP() << "Wine does not refuse a second open of a COM device";
    const int32_t first = qx_init(first_pty_port, 115200);
    ASSERT_GT(first, 0);
    ASSERT_EQ(reader().request("reset"), "ok");
    // The same port by its name, and by another name for the same device.
    EXPECT_EQ(QX_init_comm("\\\\.\\COM5", 115200), -1);
    EXPECT_EQ(qx_init(first_pty_alias, 115200), -1);
    EXPECT_TRUE(reader().frames().empty());
    EXPECT_EQ(qx_exit(first), 0);
}

TEST_F(WindowsLink, ClosingTwiceAndUnknownHandles)
{
    const int32_t first = qx_init(first_pty_port, 115200);
    ASSERT_GT(first, 0);
    EXPECT_EQ(QX_exit_comm(first), 0);
    EXPECT_EQ(QX_exit_comm(first), -1);
    ASSERT_EQ(reader().request("reset"), "ok");
    char text[16] = "untouched";
    EXPECT_EQ(qx_getver(first, text), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(qx_exit(12345), -1);
    EXPECT_TRUE(reader().frames().empty());

    // The port is free again.
    const int32_t second = QX_init_comm("\\\\.\\COM5", 115200);
    EXPECT_GT(second, 0);
    EXPECT_EQ(qx_exit(second), 0);
}

TEST_F(WindowsLink, TwoPortsOpenAtOnceHaveTheirOwnHandles)
{
    const int32_t a = qx_init(first_pty_port, 115200);
    const int32_t b = QX_init_comm("\\\\.\\COM6", 115200);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    ASSERT_EQ(reader().request("reset"), "ok");
    char text[16];
    EXPECT_EQ(qx_getver(a, text), 0);
    EXPECT_EQ(qx_getver(b, text), 0);
    EXPECT_EQ(reader().frames().size(), 2u);
    EXPECT_EQ(qx_exit(a), 0);
    EXPECT_EQ(qx_exit(b), 0);
}

TEST_F(WindowsLink, ReaderThatDoesNotAnswerIsNotOpenedAndThePortIsFreedAgain)
{
    ASSERT_EQ(reader().request("fault no_answer"), "ok");
    EXPECT_EQ(qx_init(second_pty_port, 115200), -1);
    EXPECT_EQ(reader().frames(), std::vector<std::string>{version_request});
    const int32_t handle = qx_init(second_pty_port, 115200);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(qx_exit(handle), 0);
}

TEST_F(WindowsLink, MissingPortsAndFilesThatAreNoPortsAreRefused)
{
    EXPECT_EQ(QX_init_comm("\\\\.\\COM300", 115200), -1);
    EXPECT_EQ(QX_init_comm(nullptr, 115200), -1);

    char folder[MAX_PATH];
    char file[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(::GetTempFileNameA(folder, "kv", 0, file), 0u);
    EXPECT_EQ(QX_init_comm(file, 115200), -1);
    ::DeleteFileA(file);
    EXPECT_TRUE(reader().frames().empty());
}

TEST_F(WindowsLink, UsbPortNumbersWithoutAReaderGiveMinus39)
{
    EXPECT_EQ(qx_init(100, 0), -39);
    EXPECT_EQ(qx_init(117, 0), -39);
    // Nothing was registered.
    EXPECT_EQ(qx_exit(180), -1);
    char text[16] = "untouched";
    EXPECT_EQ(qx_getver(197, text), -1);
    EXPECT_STREQ(text, "untouched");
}

// The identity card as a Chinese Windows sees it: scripts/windows-tests runs the tests in a zh_CN
// locale, so texts come in code page 936 (GBK). The photo conversion loads wltrs.dll by name for
// each conversion and keeps its temporary files in the current directory; the stand-in decoder is
// copied there when a test wants it found.
class IdentityCard : public OpenReader {
protected:
    void SetUp() override
    {
        OpenReader::SetUp();
        ASSERT_EQ(reader().request("card identity_card present yes"), "ok");
        ASSERT_EQ(reader().request("card identity_card photo 0102030405"), "ok");
        ASSERT_FALSE(folder.path().empty());
    }

    void add_decoder()
    {
        const std::string decoder = program_folder() + "\\decoder\\wltrs.dll";
        ASSERT_TRUE(::CopyFileA(decoder.c_str(), (folder.path() + "\\wltrs.dll").c_str(), FALSE)) << decoder;
    }

    working_folder folder;
};

TEST_F(IdentityCard, TextsComeInTheSystemCodePage)
{
    ASSERT_EQ(reader().request("card identity_card name 张伟"), "ok");
    const intptr_t id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    EXPECT_STREQ(QX_i_d_query_name(id), "\xD5\xC5\xCE\xB0");
    QX_end_i_d(id);
}

TEST_F(IdentityCard, TheDecodersBitmapComesBackAndTheTemporaryFilesGo)
{
    add_decoder();
    const intptr_t id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    EXPECT_EQ(reader().frames(), (std::vector<std::string>{"Q&X00045353", "Q&X00040101"}));
    const std::vector<uint8_t> expected = {'B', 'M', 11, 0, 0, 0, 1, 2, 3, 4, 5};

    uint8_t bitmap[32];
    std::memset(bitmap, 0xEE, sizeof bitmap);
    uint32_t size = sizeof bitmap;
    EXPECT_EQ(QX_i_d_query_photo_bmp_buffer(id, bitmap, &size), 0);
    ASSERT_EQ(size, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(bitmap, bitmap + size), expected);
    EXPECT_EQ(bitmap[size], 0xEE);

    const std::string bmp_path = folder.path() + "\\photo.bmp";
    EXPECT_EQ(QX_i_d_query_photo_file(id, bmp_path.c_str()), 0);
    EXPECT_EQ(file_bytes(bmp_path), expected);
    EXPECT_FALSE(file_exists("~tmp.wlt"));
    EXPECT_FALSE(file_exists("~tmp.bmp"));
    QX_end_i_d(id);
}

TEST_F(IdentityCard, WithoutTheDecoderNothingIsWritten)
{
    const intptr_t id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    uint8_t bitmap[32];
    std::memset(bitmap, 0xEE, sizeof bitmap);
    uint32_t size = sizeof bitmap;
    EXPECT_EQ(QX_i_d_query_photo_bmp_buffer(id, bitmap, &size), 0);
    EXPECT_EQ(size, sizeof bitmap);
    EXPECT_EQ(bitmap[0], 0xEE);
    const std::string bmp_path = folder.path() + "\\photo.bmp";
    EXPECT_EQ(QX_i_d_query_photo_file(id, bmp_path.c_str()), 0);
    EXPECT_FALSE(file_exists(bmp_path.c_str()));
    QX_end_i_d(id);
}

}  // namespace
