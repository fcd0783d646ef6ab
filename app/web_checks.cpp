/*
 * Builds the two page scripts by printing the discovery path and the label limits into fixed
 * templates. Both scripts go out together, so each first looks at the page's path and the element
 * it needs, and does nothing elsewhere. They look for those elements as soon as they run, so they
 * must come after the menu and the form in the page.
 */
#include "app/web_checks.h"

#include <cstdio>

#include "settings/page_sizes.h"

namespace {

// The Add Printer page's note; %s: the resource's path.
constexpr const char kDiscoveryScript[] = R"html(<script>
(function () {
  'use strict';
  var menu = document.getElementById('device_uri');
  if (location.pathname !== '/addprinter' || !menu)
    return;
  fetch('%s').then(function (answer) { return answer.text(); }).then(function (text) {
    if (text === 'running')
      return;
    var row = document.createElement('tr'), cell = document.createElement('td');
    row.id = 'network-discovery';
    row.appendChild(document.createElement('th'));
    cell.textContent = text;
    row.appendChild(cell);
    var at = menu.closest('tr');
    at.parentNode.insertBefore(row, at.nextSibling);
  });
})();
</script>
)html";

// The Media page's check; the numbers: the limits in millimetres.
constexpr const char kMediaScript[] = R"html(<script>
(function () {
  'use strict';
  var form = document.forms['form'];
  if (!/^\/[^\/]+\/media$/.test(location.pathname) || !form)
    return;
  var limits = {width: [%.2f, %.2f], length: [%.2f, %.2f]};
  function range(side) {
    var mm = limits[side];
    return (mm[0] / 25.4).toFixed(2) + ' to ' + (mm[1] / 25.4).toFixed(2) + ' in (' + mm[0] +
           ' to ' + mm[1] + ' mm)';
  }
  function problem() {
    var menus = form.querySelectorAll('select[name$="-size"]');
    for (var i = 0; i < menus.length; i++) {
      if (menus[i].value !== 'custom')
        continue;
      var name = menus[i].name.replace(/-size$/, '');
      var units = form.querySelector('input[name="' + name + '-custom-units"]:checked');
      var unit = units ? units.value : 'in', factor = unit === 'mm' ? 1 : 25.4;
      var sides = ['width', 'length'];
      for (var s = 0; s < sides.length; s++) {
        var field = form[name + '-custom-' + sides[s]];
        var value = field ? parseFloat(field.value) : NaN;
        var mm = value * factor, bounds = limits[sides[s]];
        if (isNaN(value))
          return 'The custom ' + sides[s] + ' is missing.';
        if (mm < bounds[0] - 0.01 || mm > bounds[1] + 0.01)
          return 'The custom ' + sides[s] + ', ' + value + ' ' + unit + ', is outside what the ' +
                 'printer takes: ' + range(sides[s]) + '. Nothing was saved.';
      }
    }
    return '';
  }
  form.addEventListener('submit', function (event) {
    var why = problem(), note = document.getElementById('media-problem');
    if (!why) {
      if (note)
        note.remove();
      return;
    }
    event.preventDefault();
    if (!note) {
      note = document.createElement('div');
      note.id = 'media-problem';
      note.className = 'banner';
      form.parentNode.insertBefore(note, form);
    }
    note.textContent = why;
  });
})();
</script>
)html";

}  // namespace

// Both templates are printf formats: a literal percent sign added to a script must be doubled, and
// the conversions must keep matching the arguments in number and order.
std::string WebChecksHtml()
{
  // The path's 18 characters replace the two of the conversion, so the text grows by 16 of the 64
  // spare bytes. A path too long for the rest would cut off the closing script tag.
  char discovery[sizeof kDiscoveryScript + 64];
  std::snprintf(discovery, sizeof discovery, kDiscoveryScript, kNetworkDiscoveryPath);
  char media[sizeof kMediaScript + 64];
  // The limits are hundredths of a millimetre, so 1500 would print as 15.00. They land in
  // JavaScript array literals, which need a decimal point: a numeric locale with a decimal comma
  // would break the script. The smallest side serves both width and length.
  std::snprintf(media, sizeof media, kMediaScript, kMinLabelSide / 100.0,
                kMaxLabelWidth / 100.0, kMinLabelSide / 100.0, kMaxLabelLength / 100.0);
  return std::string(discovery) + media;
}
