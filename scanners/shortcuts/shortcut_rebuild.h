// The rebuild of the system browser's shortcuts after a repair of the
// browser settings made while the browser links were scanned.
#pragma once

namespace talvor {

class CFixModule;

// Replaces every shortcut of the system browser that still carries
// arguments (Start menus, Quick Launch, desktops) by a clean "Internet
// Explorer" shortcut, removing locked files through the anti-rootkit helper,
// and shows the browser's desktop icon again when every system-browser
// shortcut on the desktops was rebuilt. Clears the module's IE-links flag.
void RebuildBrowserShortcuts(CFixModule& module);

}  // namespace talvor
