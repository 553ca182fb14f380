/*
 * Keeps one process-wide handler and passes each text to it, or to stderr while it is empty.
 */
#include "Information.h"

#include <iostream>
#include <utility>

namespace platform {
namespace {

InformationHandler& Current()
{
    // Built on first use, so calls during static initialisation find it ready.
    static InformationHandler handler;
    return handler;
}

}  // namespace

void ShowInformation(const std::string& text)
{
    if (Current())
        Current()(text);
    else
        std::cerr << "Information: " << text << std::endl;
}

InformationHandler SetInformationHandler(InformationHandler handler)
{
    return std::exchange(Current(), std::move(handler));
}

}  // namespace platform
