#pragma once

class QWidget;

namespace pelican {

class HomePage;
struct DesktopAssistantShellInputs;
struct HomePageViewHooks;

/// The screens the home page's features open over `context`: the workbench's native meeting
/// pages and the person pickers of new conversations and of groups from a direct chat.
void fillFeatureViewHooks(HomePageViewHooks& hooks, QWidget* context);

/// Sets the messages-area inputs of the desktop shell from the home page: the running IM
/// session's workspace, rows, stores and clients, the feature actions behind the list's menus
/// and the people search, and what the messages pane's room pages are made with (the timeline's
/// openers, the message actions and the composer). Every IM input is set, so a rebuild of the
/// shell may call it on the inputs it already has.
void fillShellImInputs(DesktopAssistantShellInputs& in, HomePage& page);

} // namespace pelican
