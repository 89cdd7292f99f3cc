#pragma once

// Screen metrics, read through one function so that a test can set the screen it runs on.

inline constexpr int SM_CXSCREEN = 0;  // width of the primary screen, pixels
inline constexpr int SM_CYSCREEN = 1;  // height of the primary screen, pixels
inline constexpr int SM_CXICON = 11;   // width of a standard icon
inline constexpr int SM_CYICON = 12;   // height of a standard icon

// The metric asked for; 0 for an unknown index or when there is no screen.
int GetSystemMetrics(int index);

// Makes the primary screen appear cx x cy pixels large; (0, 0) restores the real screen.
void SetScreenSizeForTesting(int cx, int cy);
