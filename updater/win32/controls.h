// The identifiers of the main window's controls, named as the installation's
// documentation names them; a program that drives the window (a test) finds
// each control with GetDlgItem(form, id).
#pragma once

namespace updater::win32 {

inline constexpr const wchar_t* kFormClass = L"TForm1";
inline constexpr const wchar_t* kHandoverClass = L"Tfrmupload";

enum ControlId : int {
    Image1 = 100,
    Label4,
    Label5,
    CheckBox1,
    CheckBox2,
    Edit2,
    Label1,
    CurrentDirEdit,
    ListView1,
    Label2,
    ProgressBar1,
    Label3,
    ProgressBar2,
    Label7,
    Label8,
    Label9,
    Label10,
    Label11,
    Label12,
    Label13,
    Label14,
    Button1,
    Button2,
    Button3,
    StatusBar1,
    lvRemote,
    ShellListView1,
    BitBtn2,
    Button4,
    Memo1,
    Animate1,
};

}  // namespace updater::win32
