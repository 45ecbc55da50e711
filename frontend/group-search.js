// The search field above the group list: the whole tree (the groups
// reachable from the root) filtered by name, ignoring accents and case. It
// shows its hits in the group browser's list (groups.js, loaded before it).
//
// Written for the WebKit of macOS 10.13 (Safari 11), as app.js.

'use strict';

// A name as the search compares it: without accents or case, as pt-BR
// collation ignores them ("São" finds "sao" and "SÃO"; "ç" reads as "c";
// "º" as "o"), with runs of blanks as one.
function foldForSearch(text) {
  text = String(text);
  // Plain ASCII has nothing to take apart (and most names are).
  if (/[^\x00-\x7f]/.test(text)) text = text.normalize('NFKD').replace(/[\u0300-\u036f]/g, '');
  return text.toLowerCase().replace(/\s+/g, ' ').trim();
}

function groupSearchText() {
  var field = document.getElementById('group-search');
  return field ? foldForSearch(field.value) : '';
}

function clearGroupSearch() {
  var field = document.getElementById('group-search');
  if (field) field.value = '';
}

// Every group reachable from the root, in the order the browser lists them
// (each level sorted, a folder followed by what it holds), with its path and
// its folded name. Groups whose parent is missing, or that only lead back to
// themselves, are not in the tree and are not found either.
function groupWalk(tree) {
  if (tree.walk) return tree.walk;
  var walk = [];
  var seen = new Set();
  var stack = [{ entries: sortedChildren(tree, 0), next: 0, path: '' }];
  while (stack.length) {
    var top = stack[stack.length - 1];
    if (top.next >= top.entries.length) {
      stack.pop();
      continue;
    }
    var entry = top.entries[top.next++];
    if (seen.has(entry)) continue;
    seen.add(entry);
    walk.push({ id: entry.id, name: entry.name, path: top.path, folded: foldForSearch(entry.name) });
    if (tree.children.has(entry.id)) {
      stack.push({ entries: sortedChildren(tree, entry.id), next: 0, path: top.path + entry.name + ' ▸ ' });
    }
  }
  tree.walk = walk;
  return walk;
}

function searchHitItem(hit) {
  return makeGroupItem(hit.name, 'group-item-select', 'Selecionar', function () { pickGroup(hit.id, hit.name); },
    hit.path);
}

// The search field's input: the whole tree filtered by name; an empty field
// shows the level being browsed again.
function searchGroups() {
  var list = document.getElementById('group-list');
  if (!list || groupsLoading) return;
  var query = groupSearchText();
  if (query === '') {
    renderGroupLevel(groupNavStack[groupNavStack.length - 1].id);
    return;
  }
  var walk = groupWalk(currentGroupTree());
  var hits = [];
  for (var i = 0; i < walk.length; i++) {
    if (walk[i].folded.indexOf(query) !== -1) hits.push(walk[i]);
  }
  if (hits.length === 0) {
    setListLine('group-empty', 'Nenhum grupo encontrado');
    return;
  }
  fillGroupList(list, hits.length, function (n) { return searchHitItem(hits[n]); }, null);
}

// Escape empties the field (the level being browsed comes back); Down goes
// into the list, to the row Tab would reach.
function groupSearchKeydown(event) {
  var field = event.target;
  if (event.key === 'Escape' && field.value !== '') {
    event.preventDefault();
    field.value = '';
    searchGroups();
  } else if (event.key === 'ArrowDown' && groupKeys) {
    event.preventDefault();
    focusGroupRow(groupFocusIndex);
  }
}
