#pragma once
// The information message box, as a replaceable sink: the windows install a
// modal box, tests a recorder. Without a handler the text goes to stderr.
#include <functional>
#include <string>

namespace platform {

using InformationHandler = std::function<void(const std::string&)>;

// Shows text in the information box; returns when the user has closed it.
void ShowInformation(const std::string& text);
// Installs a handler and returns the one it replaces; an empty handler
// restores the default.
InformationHandler SetInformationHandler(InformationHandler handler);

}  // namespace platform
