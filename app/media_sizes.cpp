#include "app/media_sizes.h"

// Same order as g_page_list; the unit tests hold the two tables together.
// The name part of a PWG self-describing name takes no '.': sizes with
// fractions of an inch are named after the filter's keyword.
const AppMedia kAppMedia[kAppMediaCount] = {
    {"om_100x150mm_100x150mm", "w283h425", 10000, 15000},
    {"oe_2x1-label_2x1in", "w144h72", 5080, 2540},
    {"oe_w162h90-label_2.25x1.25in", "w162h90", 5715, 3175},
    {"oe_3x1-label_3x1in", "w216h72", 7620, 2540},
    {"oe_w216h90-label_3x1.25in", "w216h90", 7620, 3175},
    {"oe_3x2-label_3x2in", "w216h144", 7620, 5080},
    {"oe_3x3-label_3x3in", "w216h216", 7620, 7620},
    {"oe_4x1-label_4x1in", "w288h72", 10160, 2540},
    {"oe_4x2-label_4x2in", "w288h144", 10160, 5080},
    {"oe_4x3-label_4x3in", "w288h216", 10160, 7620},
    {"oe_4x4-label_4x4in", "w288h288", 10160, 10160},
    {"oe_4x5-label_4x5in", "w288h360", 10160, 12700},
    {"na_4x6_4x6in", "w288h432", 10160, 15240},
    {"oe_w288h468-label_4x6.5in", "w288h468", 10160, 16510},
    {"oe_4x13-label_4x13in", "w288h936", 10160, 33020},
};
