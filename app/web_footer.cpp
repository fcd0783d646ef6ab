/*
 * Holds the footer's HTML, whose script fills a gap on a printer's printing page: when no darkness
 * option is marked as selected, it asks the printer over IPP for its configured darkness and adds
 * that value to the menu, selected.
 */
#include "app/web_footer.h"

// The request is assembled byte by byte, with charset and language first, as IPP requires. The
// reply is read from byte 8, past its fixed header; a zero name length means a further value of
// the same attribute, so the last name is kept. The new option goes before the first larger one:
// 53 lands between 50 and 60, and a value above them all goes last.
const char kWebFooterHtml[] = R"html(KQ212 Printer App
<script>
(function () {
  'use strict';
  var menu = document.querySelector('select[name="print-darkness"]');
  var path = location.pathname.match(/^\/([^\/]+)\/printing$/);
  if (!menu || !path || menu.querySelector('option[selected]'))
    return;
  var printer = decodeURIComponent(path[1]);
  var bytes = [2, 0, 0, 0x0b, 0, 0, 0, 1, 0x01];
  function add(tag, name, value) {
    var n = new TextEncoder().encode(name), v = new TextEncoder().encode(value);
    bytes.push(tag, n.length >> 8, n.length & 255);
    n.forEach(function (b) { bytes.push(b); });
    bytes.push(v.length >> 8, v.length & 255);
    v.forEach(function (b) { bytes.push(b); });
  }
  add(0x47, 'attributes-charset', 'utf-8');
  add(0x48, 'attributes-natural-language', 'en');
  add(0x45, 'printer-uri', 'ipp://' + location.host + '/ipp/print/' + encodeURIComponent(printer));
  add(0x44, 'requested-attributes', 'printer-darkness-configured');
  bytes.push(0x03);
  fetch('/ipp/print/' + encodeURIComponent(printer), {
    method: 'POST', headers: {'Content-Type': 'application/ipp'}, body: new Uint8Array(bytes)
  }).then(function (answer) { return answer.arrayBuffer(); }).then(function (buffer) {
    var b = new DataView(buffer), at = 8, name = '';
    while (at < b.byteLength) {
      var tag = b.getUint8(at++);
      if (tag < 0x10) { if (tag === 0x03) return; continue; }
      var nameLength = b.getUint16(at);
      if (nameLength > 0)
        name = new TextDecoder().decode(new Uint8Array(buffer, at + 2, nameLength));
      at += 2 + nameLength;
      var valueLength = b.getUint16(at);
      if (name === 'printer-darkness-configured' && tag === 0x21 && valueLength === 4) {
        var darkness = b.getInt32(at + 2);
        if (menu.querySelector('option[selected]') || isNaN(darkness))
          return;
        var entry = new Option(darkness + '%', String(darkness), true, true);
        var after = Array.prototype.find.call(menu.options, function (o) {
          return Number(o.value) > darkness;
        });
        menu.insertBefore(entry, after || null);
        menu.value = String(darkness);
        return;
      }
      at += 2 + valueLength;
    }
  });
})();
</script>)html";
