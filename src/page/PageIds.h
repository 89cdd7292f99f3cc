#pragma once

// Control ids of the configuration page (dialog 130). Channels are numbered 1 to 8.

inline constexpr int IDC_LOG_VIEW = 1002;
inline constexpr int IDC_STATUS = 1004;
inline constexpr int IDC_MAC_LABEL = 1011;
inline constexpr int IDC_CONNECT = 1171;
inline constexpr int IDC_TARGET_ADDR = 1188;
inline constexpr int IDC_DEVICE_IP = 1189;
inline constexpr int IDC_MASK = 1190;
inline constexpr int IDC_GATEWAY = 1191;
inline constexpr int IDC_MAC_TEXT = 1200;
inline constexpr int IDC_MODIFY_IP = 1201;
inline constexpr int IDC_QUERY_MAC = 1202;
inline constexpr int IDC_MODIFY_MAC = 1203;
inline constexpr int IDC_QUERY_CONFIG = 1204;
inline constexpr int IDC_QUERY_HISTORY = 1205;
inline constexpr int IDC_LOAD_HISTORY = 1206;  // hidden; does nothing
inline constexpr int IDC_CONFIRM_CONFIG = 1207;
inline constexpr int IDC_MAC_FROM_TIME = 1272;

// The device controls that are usable only while connected (1188 the other way round); every id
// of the range exists.
inline constexpr int IDC_DEVICE_FIRST = 1172;
inline constexpr int IDC_DEVICE_LAST = 1272;

constexpr int LocalPortEditId(int n) {
    return 1170 + 2 * n;
}
constexpr int RemotePortEditId(int n) {
    return 1171 + 2 * n;
}
constexpr int RemoteIpId(int n) {
    return 1191 + n;
}
constexpr int LocalPortButtonId(int n) {
    return 1204 + 4 * n;
}
constexpr int RemotePortButtonId(int n) {
    return 1205 + 4 * n;
}
constexpr int RemoteIpButtonId(int n) {
    return 1206 + 4 * n;
}
constexpr int SerialButtonId(int n) {
    return 1207 + 4 * n;
}
constexpr int BaudComboId(int n) {
    return 1236 + 4 * n;
}
constexpr int DataBitsComboId(int n) {
    return 1237 + 4 * n;
}
constexpr int ParityComboId(int n) {
    return 1238 + 4 * n;
}
constexpr int StopBitsComboId(int n) {
    return 1239 + 4 * n;
}
