/*
 * Loads libcurl at run time and hands out one shared table of its functions. The first
 * curlLibrary() call resolves the symbols and then starts the library; a failure stays as text in
 * the table's error, to be checked before a pointer is called.
 */
#include "util/curl_library.h"

#include <QLibrary>

#include <atomic>
#include <type_traits>

namespace {
std::atomic<bool> g_loaded{false};
}

const CurlLibrary &curlLibrary()
{
    // A static local is initialised once, and other threads arriving meanwhile wait for it. A
    // failed load is kept as well, not tried again.
    static const CurlLibrary loaded = [] {
        CurlLibrary c;
        // libcurl.so.4: the library's ABI has kept that number since 7.16.
        QLibrary library(QStringLiteral("curl"), 4);
        const auto resolve = [&library, &c](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            // Only the first failure is recorded; later symbols are still tried.
            if (!function && c.error.isEmpty())
                c.error = QStringLiteral("libcurl could not be loaded: ") + library.errorString();
        };
        resolve(c.globalInit, "curl_global_init");
        resolve(c.slistAppend, "curl_slist_append");
        resolve(c.slistFreeAll, "curl_slist_free_all");
        resolve(c.easyInit, "curl_easy_init");
        resolve(c.easyReset, "curl_easy_reset");
        resolve(c.easySetopt, "curl_easy_setopt");
        resolve(c.easyPerform, "curl_easy_perform");
        resolve(c.easyGetinfo, "curl_easy_getinfo");
        resolve(c.easyStrerror, "curl_easy_strerror");
        resolve(c.easyCleanup, "curl_easy_cleanup");
        resolve(c.multiInit, "curl_multi_init");
        resolve(c.multiSetopt, "curl_multi_setopt");
        resolve(c.multiAddHandle, "curl_multi_add_handle");
        resolve(c.multiRemoveHandle, "curl_multi_remove_handle");
        resolve(c.multiAssign, "curl_multi_assign");
        resolve(c.multiSocketAction, "curl_multi_socket_action");
        resolve(c.multiInfoRead, "curl_multi_info_read");
        resolve(c.multiCleanup, "curl_multi_cleanup");
        // The error check comes first because globalInit may be null.
        if (c.error.isEmpty() && c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            c.error = QStringLiteral("libcurl could not be started");
        // Destroying the QLibrary object does not unload the library, so the resolved pointers
        // stay valid.
        return c;
    }();
    g_loaded = true;
    return loaded;
}

bool curlLibraryLoaded()
{
    return g_loaded;
}
