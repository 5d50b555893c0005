// The browser vendor's stock addresses, which the start-page checks and the
// reset-file checks compare with.
#pragma once

namespace talvor {

inline constexpr char kStockSearchUrl[] = "http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch";
inline constexpr char kStockStartUrl[] = "http://www.microsoft.com/isapi/redir.dll?prd=ie&pver=6&ar=msnhome";
inline constexpr char kStockCustomiseUrl[] = "http://ie.search.msn.com/{SUB_RFC1766}/srchasst/srchcust.htm";
inline constexpr char kStockAssistantUrl[] = "http://ie.search.msn.com/{SUB_RFC1766}/srchasst/srchasst.htm";
// The vendor's own home page and search host, as the browser's reset file names them.
inline constexpr char kVendorHomeUrl[] = "http://www.msn.com";
inline constexpr char kVendorSearchHost[] = "search.msn.com";

}  // namespace talvor
