#pragma once

// Registers the application's built-in images (icons, banners). The widget
// library is static, so its resources must be registered by hand once, at
// start.
void initTarnResources();
