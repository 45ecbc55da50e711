// The group browser of the configuration step: the catalogue's group tree
// read once per login, one level at a time (long levels kept in the page
// only as far as they are in sight), the path above it, and the group
// picked. The search over the whole tree is group-search.js's; the rest of
// the wizard is app.js's. A plain script of the page, loaded before app.js
// (docs/page.md): everything here is global to the page's other scripts.
//
// Written for the WebKit of macOS 10.13 (Safari 11), as app.js.

'use strict';

// The list read from the catalogue, the path of the level shown, and the
// group picked.
var allGroups = [];
var selectedGroupId = 0;
var selectedGroupName = '';
var groupNavStack = [{ id: 0, name: '' }];

function setListLine(className, text) {
  var list = document.getElementById('group-list');
  if (!list) return;
  groupRows = null;
  groupKeys = null;
  list.removeAttribute('role');  // a line of status is no list of choices
  list.classList.remove('group-list-virtual');
  list.innerHTML = '';
  var line = document.createElement('div');
  line.className = className;
  line.textContent = text;
  list.appendChild(line);
}

// Each fetch is numbered so that a slow answer to an older login cannot
// overwrite the list of a newer one.
var groupsLoadSeq = 0;
var groupsLoading = false;

function loadGroups() {
  var seq = ++groupsLoadSeq;
  groupsLoading = true;
  setListLine('group-loading', 'Carregando grupos...');
  updateInstallBtn();

  var call = callHost(function () { return window.App.FetchGroups(); });

  return call.then(function (groups) {
    if (seq !== groupsLoadSeq) return;
    groupsLoading = false;
    showGroups(Array.isArray(groups) ? groups : []);
  }, function () {
    if (seq !== groupsLoadSeq) return;
    groupsLoading = false;
    setListLine('group-empty', 'Erro ao carregar grupos');
  });
}

// A freshly loaded list: the browser starts again at the root (and the path
// shown above it too), or shows what the search field already asks for.
function showGroups(groups) {
  allGroups = groups;
  groupNavStack = [{ id: 0, name: '' }];
  renderBreadcrumb();
  if (groupSearchText() !== '') {
    searchGroups();
  } else {
    renderGroupLevel(0);
  }
}

function parentOf(group) {
  return group.parent_id == null ? 0 : group.parent_id;
}

function groupName(group) {
  return group.name == null ? '' : String(group.name);
}

// The tree read from allGroups once per list, so that a catalogue of
// thousands of groups is not scanned again for every row: the children of
// each id, each level sorted the first time it is shown, and (for the
// search) every group reachable from the root in the browser's order.
var groupTree = null;

function currentGroupTree() {
  if (!groupTree || groupTree.source !== allGroups) groupTree = buildGroupTree(allGroups);
  return groupTree;
}

function buildGroupTree(groups) {
  var children = new Map();
  for (var i = 0; i < groups.length; i++) {
    var g = groups[i];
    if (!g) continue;
    var parent = parentOf(g);
    var level = children.get(parent);
    if (!level) {
      level = [];
      children.set(parent, level);
    }
    level.push({ id: g.id, name: groupName(g), order: i });
  }
  return { source: groups, children: children, sorted: new Set(), walk: null };
}

// One collator for every comparison: the web view's locale order (pt-BR in
// the product) without a new lookup per comparison.
var compareNamesInLocale = null;

function compareEntries(a, b) {
  if (!compareNamesInLocale) compareNamesInLocale = new Intl.Collator().compare;
  // Equal names keep their order in the list the catalogue gave.
  return compareNamesInLocale(a.name, b.name) || (a.order - b.order);
}

function sortedChildren(tree, id) {
  var level = tree.children.get(id);
  if (!level) return [];
  if (!tree.sorted.has(id)) {
    level.sort(compareEntries);
    tree.sorted.add(id);
  }
  return level;
}

// The first `count` entries of a level in sorted order, without sorting the
// whole level: one comparison per entry against the last one kept.
function firstInOrder(level, count) {
  var kept = [];
  for (var i = 0; i < level.length; i++) {
    var entry = level[i];
    if (kept.length === count && compareEntries(entry, kept[count - 1]) >= 0) continue;
    var low = 0;
    var high = kept.length;
    while (low < high) {
      var middle = (low + high) >> 1;
      if (compareEntries(kept[middle], entry) <= 0) low = middle + 1; else high = middle;
    }
    kept.splice(low, 0, entry);
    if (kept.length > count) kept.pop();
  }
  return kept;
}

// One item of the list, its texts set as plain text; `path`, when given, is
// shown before the name in a quieter tone.
function makeGroupItem(name, markClass, markText, onClick, path) {
  var item = document.createElement('div');
  item.className = 'group-item';
  var nameSpan = document.createElement('span');
  nameSpan.className = 'group-item-name';
  if (path) {
    var pathSpan = document.createElement('span');
    pathSpan.className = 'group-item-path';
    pathSpan.textContent = path;
    nameSpan.appendChild(pathSpan);
  }
  nameSpan.appendChild(document.createTextNode(name));
  var mark = document.createElement('span');
  mark.className = markClass;
  mark.textContent = markText;
  item.appendChild(nameSpan);
  item.appendChild(mark);
  item.title = (path || '') + name;
  // One choice of the list (a listbox, see fillGroupList); the keys reach
  // it through groupListKeydown. A folder's arrow would be read as a
  // triangle: its row says it is a folder instead.
  item.setAttribute('role', 'option');
  item.tabIndex = -1;
  if (markClass === 'group-item-arrow') {
    mark.setAttribute('aria-hidden', 'true');
    item.setAttribute('aria-label', item.title + ', pasta');
  }
  item.addEventListener('click', onClick);
  return item;
}

function levelEntryItem(tree, entry) {
  var id = entry.id;
  var name = entry.name;
  return tree.children.has(id)
    ? makeGroupItem(name, 'group-item-arrow', '▸', function () { navigateGroup(id, name); })
    : makeGroupItem(name, 'group-item-select', 'Selecionar', function () { pickGroup(id, name); });
}

// Up to this many items the list holds them all; a longer one (a level or a
// search among thousands) keeps in the document only the rows in sight and a
// few around them, and follows the scroll.
var PLAIN_LIST_LIMIT = 200;
var SCROLL_SPARE_ROWS = 8;
var GROUP_LIST_HEIGHT = 180;  // the list's max-height in style.css
var groupRows = null;
var groupRowHeight = 0;       // one line, the same for every long list once measured
var groupListScrolled = false;

// The keyboard in the list: one row at a time takes the focus from Tab
// (a roving tabindex), the level item being -1 and the entries 0 to
// count - 1. That row is always in the document, in a long list too.
var groupKeys = null;         // { first, last } indexes of the list shown
var groupFocusIndex = 0;

// Fills the list without asking the page for its layout, so that showing a
// level costs one layout, the one that draws it.
function fillGroupList(list, count, rawMakeItem, header) {
  groupRows = null;
  groupKeys = { first: header ? -1 : 0, last: count - 1 };
  groupFocusIndex = groupKeys.first;
  var total = count + (header ? 1 : 0);
  var makeItem = function (i) {
    var row = rawMakeItem(i);
    markGroupRow(row, i, header ? i + 2 : i + 1, total);
    return row;
  };
  list.setAttribute('role', 'listbox');
  list.innerHTML = '';
  if (header) {
    markGroupRow(header, -1, 1, total);
    list.appendChild(header);
  }
  if (count <= PLAIN_LIST_LIMIT) {
    list.classList.remove('group-list-virtual');
    var fragment = document.createDocumentFragment();
    for (var i = 0; i < count; i++) fragment.appendChild(makeItem(i));
    list.appendChild(fragment);
  } else {
    list.classList.add('group-list-virtual');
    var rows = document.createElement('div');
    rows.className = 'group-rows';
    list.appendChild(rows);
    groupRows = { list: list, rows: rows, count: count, makeItem: makeItem, first: -1, last: -1 };
    if (groupRowHeight || measureGroupRow(groupRows)) {
      rows.style.height = (count * groupRowHeight) + 'px';
      placeGroupRows(groupRows, 0, Math.min(count, Math.ceil(GROUP_LIST_HEIGHT / groupRowHeight) + SCROLL_SPARE_ROWS));
    } else {
      placeGroupRows(groupRows, 0, Math.min(count, 2 * SCROLL_SPARE_ROWS));  // not displayed yet
    }
  }
  if (groupListScrolled) {
    list.scrollTop = 0;
    groupListScrolled = false;
  }
}

// Every row of a long list has the same height (one line, see style.css),
// measured once on a first row while the list is displayed.
function measureGroupRow(view) {
  var probe = view.makeItem(0);
  view.rows.appendChild(probe);
  groupRowHeight = probe.offsetHeight;
  view.rows.removeChild(probe);
  return groupRowHeight > 0;
}

// The scroll of the list: the rows now in sight, and a few around them.
function showGroupRows() {
  groupListScrolled = true;
  var view = groupRows;
  if (!view) return;
  if (!groupRowHeight && !measureGroupRow(view)) return;
  if (view.rows.classList.contains('unplaced')) {
    view.rows.style.height = (view.count * groupRowHeight) + 'px';
    view.first = -1;
  }
  var top = Math.max(0, view.list.scrollTop - view.rows.offsetTop);
  var seen = view.list.clientHeight || GROUP_LIST_HEIGHT;
  var first = Math.max(0, Math.floor(top / groupRowHeight) - SCROLL_SPARE_ROWS);
  var last = Math.min(view.count, Math.ceil((top + seen) / groupRowHeight) + SCROLL_SPARE_ROWS);
  if (first !== view.first || last !== view.last) placeGroupRows(view, first, last);
}

// Before any row could be measured (the list not displayed yet) the rows just
// follow one another, until a scroll places them.
// The row that takes the focus stays as it is, node and all, wherever the
// scroll goes: removed and made again it would lose the focus, and left out
// Tab would pass the list by.
function placeGroupRows(view, first, last) {
  view.first = first;
  view.last = last;
  var rows = view.rows;
  var kept = groupFocusIndex >= 0 ? rows.querySelector('[data-index="' + groupFocusIndex + '"]') : null;
  var next;
  for (var child = rows.firstChild; child; child = next) {
    next = child.nextSibling;
    if (child !== kept) rows.removeChild(child);
  }
  var before = document.createDocumentFragment();
  var after = document.createDocumentFragment();
  var place = function (i) {
    var row = i === groupFocusIndex && kept ? kept : view.makeItem(i);
    if (groupRowHeight) row.style.top = (i * groupRowHeight) + 'px';
    if (row !== kept) (i < groupFocusIndex ? before : after).appendChild(row);
  };
  var focusIndex = groupFocusIndex >= 0 && groupFocusIndex < view.count ? groupFocusIndex : -1;
  if (focusIndex >= 0 && focusIndex < first) place(focusIndex);
  for (var i = first; i < last; i++) place(i);
  if (focusIndex >= last) place(focusIndex);
  rows.classList.toggle('unplaced', !groupRowHeight);
  if (kept) rows.insertBefore(before, kept); else rows.appendChild(before);
  rows.appendChild(after);
}

// Each row says where it is in the whole list, as a long one holds only
// some of its rows; the one Tab reaches has tabindex 0.
function markGroupRow(row, index, position, total) {
  row.setAttribute('data-index', String(index));
  row.setAttribute('aria-posinset', String(position));
  row.setAttribute('aria-setsize', String(total));
  row.tabIndex = index === groupFocusIndex ? 0 : -1;
}

function groupRowAt(index) {
  var list = document.getElementById('group-list');
  return list ? list.querySelector('.group-item[data-index="' + index + '"]') : null;
}

// The row Tab reaches becomes `index`; the others leave the tab order.
function setGroupFocusIndex(index) {
  groupFocusIndex = index;
  var list = document.getElementById('group-list');
  if (!list) return;
  var rows = list.querySelectorAll('.group-item');
  for (var i = 0; i < rows.length; i++) {
    rows[i].tabIndex = Number(rows[i].getAttribute('data-index')) === index ? 0 : -1;
  }
}

// Moves the focus to a row of the list, scrolling a long list to it first
// so that the row is drawn where it belongs.
function focusGroupRow(index) {
  if (!groupKeys) return;
  index = Math.max(groupKeys.first, Math.min(groupKeys.last, index));
  groupFocusIndex = index;
  var view = groupRows;
  if (view && index >= 0 && groupRowHeight) {
    var list = view.list;
    var top = view.rows.offsetTop + index * groupRowHeight;
    var seen = list.clientHeight || GROUP_LIST_HEIGHT;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + groupRowHeight > list.scrollTop + seen) list.scrollTop = top + groupRowHeight - seen;
    showGroupRows();
  }
  if (view && index >= 0 && !groupRowAt(index)) placeGroupRows(view, view.first, view.last);
  setGroupFocusIndex(index);
  var row = groupRowAt(index);
  if (row) row.focus();
}

// Up and Down go from row to row, Home and End to the ends; Enter and Space
// do what a click on the row does.
function groupListKeydown(event) {
  var row = event.target && event.target.closest ? event.target.closest('.group-item') : null;
  if (!row || !groupKeys) return;
  var index = Number(row.getAttribute('data-index'));
  var moves = { ArrowDown: index + 1, ArrowUp: index - 1, Home: groupKeys.first, End: groupKeys.last };
  if (Object.prototype.hasOwnProperty.call(moves, event.key)) {
    event.preventDefault();
    focusGroupRow(moves[event.key]);
  } else if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    row.click();
  }
}

// A row focused by the pointer becomes the one Tab comes back to.
function groupListFocusin(event) {
  var row = event.target && event.target.closest ? event.target.closest('.group-item') : null;
  if (row && groupKeys) setGroupFocusIndex(Number(row.getAttribute('data-index')));
}

function focusInGroupSelector() {
  var selector = document.querySelector('.group-selector');
  return !!selector && selector.contains(document.activeElement);
}

function renderGroupLevel(parentId) {
  var list = document.getElementById('group-list');
  if (!list) return;

  var tree = currentGroupTree();
  var children = tree.children.get(parentId) || [];
  if (children.length === 0) {
    setListLine('group-empty', 'Nenhum subgrupo');
    return;
  }
  var entryAt = levelEntries(tree, parentId, children);

  var levelItem = null;
  if (parentId !== 0) {
    var level = groupNavStack[groupNavStack.length - 1];
    levelItem = makeGroupItem('Selecionar "' + level.name + '"',
      'group-item-select', 'Confirmar', function () { pickGroup(level.id, level.name); });
    levelItem.style.background = '#f0f7ff';
    levelItem.querySelector('.group-item-name').style.color = '#1a73e8';
  }
  fillGroupList(list, children.length, function (i) { return levelEntryItem(tree, entryAt(i)); }, levelItem);
}

// Sorting a level of thousands takes longer than showing its first rows, so
// a long level that was never sorted is shown from its first entries in
// order, and sorted whole once that first frame is drawn (or at once, when a
// row further down is asked for before).
var FIRST_ROWS_OF_A_LONG_LEVEL = 40;

function levelEntries(tree, parentId, children) {
  if (tree.sorted.has(parentId) || children.length <= PLAIN_LIST_LIMIT) {
    sortedChildren(tree, parentId);
    return function (i) { return children[i]; };
  }
  var first = firstInOrder(children, FIRST_ROWS_OF_A_LONG_LEVEL);
  var sortLater = function () {
    if (groupTree === tree) sortedChildren(tree, parentId);
  };
  if (window.requestAnimationFrame) {
    window.requestAnimationFrame(function () { setTimeout(sortLater, 0); });
  }
  return function (i) {
    if (!tree.sorted.has(parentId) && i < first.length) return first[i];
    return sortedChildren(tree, parentId)[i];
  };
}

function navigateGroup(id, name) {
  // The row or crumb that had the focus goes with the level it showed: the
  // focus goes to the new level's first row.
  var hadFocus = focusInGroupSelector();
  clearGroupSearch();
  if (id === 0) {
    groupNavStack = [{ id: 0, name: '' }];
  } else {
    var found = -1;
    for (var i = 0; i < groupNavStack.length; i++) {
      if (groupNavStack[i].id === id) { found = i; break; }
    }
    if (found >= 0) {
      groupNavStack = groupNavStack.slice(0, found + 1);
    } else {
      groupNavStack.push({ id: id, name: name });
    }
  }
  renderBreadcrumb();
  renderGroupLevel(id);
  if (hadFocus) focusGroupRow(groupKeys ? groupKeys.first : 0);
}

function renderBreadcrumb() {
  var bar = document.getElementById('group-breadcrumb');
  if (!bar) return;
  bar.innerHTML = '';
  var last = groupNavStack.length - 1;
  groupNavStack.forEach(function (entry, i) {
    if (i > 0) {
      var sep = document.createElement('span');
      sep.className = 'crumb-sep';
      sep.setAttribute('aria-hidden', 'true');
      sep.textContent = '▸';
      bar.appendChild(sep);
    }
    var crumb = document.createElement(i === last && i > 0 ? 'span' : 'button');
    if (i === last && i > 0) {
      crumb.className = 'crumb crumb-current';
      crumb.setAttribute('aria-current', 'location');
      crumb.textContent = entry.name;
    } else {
      crumb.type = 'button';
      crumb.className = i === 0 ? 'crumb crumb-root' : 'crumb';
      crumb.textContent = i === 0 ? 'Raiz' : entry.name;
      crumb.addEventListener('click', function () { navigateGroup(entry.id, entry.name); });
    }
    bar.appendChild(crumb);
  });
}

function pickGroup(id, name) {
  selectedGroupId = id;
  selectedGroupName = name;
  var strip = document.getElementById('group-selected');
  if (strip) {
    strip.classList.remove('empty');
    var label = strip.querySelector('.group-selected-label');
    if (label) label.textContent = 'Grupo: ' + name;
  }
  updateInstallBtn();
}

function clearGroup() {
  selectedGroupId = 0;
  selectedGroupName = '';
  var strip = document.getElementById('group-selected');
  if (strip) {
    strip.classList.add('empty');
    var label = strip.querySelector('.group-selected-label');
    if (label) label.textContent = 'Nenhum grupo selecionado';
  }
  clearGroupSearch();
  groupNavStack = [{ id: 0, name: '' }];
  renderBreadcrumb();
  renderGroupLevel(0);
  updateInstallBtn();
}
