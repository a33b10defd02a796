(function () {
  'use strict';
  var table = document.getElementById('pictures');
  if (!table || !table.tBodies.length) return;
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var names = rows.map(function (row) {
    return (row.getAttribute('data-name') || '').toLocaleLowerCase('ru');
  });
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  var keys = {};
  heads.forEach(function (cell) {
    var key = cell.getAttribute('data-key');
    if (key) keys[key] = cell;
  });
  var collator = new Intl.Collator('ru', {sensitivity: 'base', numeric: true});
  var current = {key: 'index', descending: false};

  function value(row, key) {
    var text = row.getAttribute('data-' + key);
    return text === null || text === '' ? null : Number(text);
  }

  // Rows without the value (failed files) go last whichever way; equal values keep the run's
  // order.
  function order(key, descending) {
    return function (a, b) {
      var result;
      if (key === 'name') {
        result = collator.compare(a.getAttribute('data-name'), b.getAttribute('data-name'));
      } else {
        var x = value(a, key), y = value(b, key);
        if (x === null || y === null) {
          if (x !== y) return x === null ? 1 : -1;
          result = 0;
        } else {
          result = x < y ? -1 : x > y ? 1 : 0;
        }
      }
      if (descending) result = -result;
      return result || value(a, 'index') - value(b, 'index');
    };
  }

  function sortBy(key, descending) {
    var sorted = rows.slice().sort(order(key, descending));
    var fragment = document.createDocumentFragment();
    sorted.forEach(function (row) { fragment.appendChild(row); });
    body.appendChild(fragment);
    current = {key: key, descending: descending};
    Object.keys(keys).forEach(function (name) {
      keys[name].setAttribute('aria-sort',
          name !== key ? 'none' : descending ? 'descending' : 'ascending');
    });
  }

  function sortFromAddress() {
    var match = /^#sort=(-?)([a-z]+)$/.exec(location.hash);
    if (match && keys[match[2]]) {
      sortBy(match[2], match[1] === '-');
    } else if (location.hash === '' && current.key !== 'index') {
      sortBy('index', false);
    }
  }

  Object.keys(keys).forEach(function (key) {
    var cell = keys[key];
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = cell.textContent;
    button.title = 'Сортировать';
    cell.textContent = '';
    cell.appendChild(button);
    button.addEventListener('click', function () {
      var descending = current.key === key ? !current.descending : false;
      history.replaceState(null, '', '#sort=' + (descending ? '-' : '') + key);
      sortBy(key, descending);
    });
  });

  var tools = document.getElementById('tools');
  var box = document.getElementById('filter');
  var shown = document.getElementById('shown');
  function filter() {
    var needle = box.value.trim().toLocaleLowerCase('ru');
    var count = 0;
    rows.forEach(function (row, i) {
      var hit = needle === '' || names[i].indexOf(needle) >= 0;
      row.hidden = !hit;
      if (hit) count += 1;
    });
    shown.textContent = needle === '' ? '' : 'Показано ' + count + ' из ' + rows.length;
  }
  if (tools && box && shown) {
    tools.hidden = false;
    box.addEventListener('input', filter);
  }

  // A point of the scatter leads to its row and keeps the order given in the address.
  var scatter = document.getElementById('scatter');
  if (scatter) {
    scatter.addEventListener('click', function (event) {
      var link = event.target.closest('a');
      if (!link) return;
      var row = document.getElementById((link.getAttribute('href') || '').slice(1));
      if (!row) return;
      event.preventDefault();
      if (row.hidden && box) {
        box.value = '';
        filter();
      }
      var chosen = body.querySelector('tr.chosen');
      if (chosen) chosen.classList.remove('chosen');
      row.classList.add('chosen');
      row.scrollIntoView({block: 'center'});
    });
  }

  window.addEventListener('hashchange', sortFromAddress);
  sortFromAddress();
  document.documentElement.setAttribute('data-ready', '');
})();
