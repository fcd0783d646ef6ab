// The footer of the application's web pages.
#pragma once

// Our name, and a script for the printing defaults page. PAPPL 1.3.1's
// darkness menu offers the steps 0, 7, 14, ... 100 % and marks the one
// equal to printer-darkness-configured; a darkness between two steps (the
// default, 43, or one set by IPP) has no entry, so the browser shows and
// would save the first, 0 %. The script asks the printer for its darkness
// (Get-Printer-Attributes, from the page's own server) and, when no entry
// holds it, adds one that does, selected: saving the page unchanged then
// keeps the darkness as it is.
extern const char kWebFooterHtml[];
