#pragma once
// Texts of our own that more than one window shows.

namespace ui {

// The maker's credit line: the main window's bottom strip and the About box.
inline constexpr const char* kCreditLine = "Veilbox developers, 2026";
// The edition line of the About box.
inline constexpr const char* kEditionLine = "Veilbox Community Edition";
// How to reach the maker, for the About box.
inline constexpr const char* kContactLine = "Contact: Veilbox issue tracker";
// The application's title: task-bar text and error-box caption.
inline constexpr const char* kApplicationTitle = "Veilbox";
// The desktop id: the installed desktop entry, icon and metainfo carry it.
inline constexpr const char* kDesktopId = "org.veilbox.Veilbox";

}  // namespace ui
