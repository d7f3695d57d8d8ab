// Writes parse5's tree of each page in the line format of `scrap-extract --dump-tree`
// (dom/tree_dump.hpp): "| " and two spaces per level; `<name>`, `<svg name>`, `<math name>`;
// attributes sorted by name in UTF-16 order on the lines below, `xlink href="..."` for the
// namespaced ones; `"text"`; `<!-- comment -->`; `<!DOCTYPE name>` or
// `<!DOCTYPE name "public" "system">`; `content` above a template's content.
// Scripting is off; each page is read as UTF-8 (a leading byte-order mark dropped).
//
// Usage: node parse5_tree_dump.mjs OUT_DIR PAGE... ; writes OUT_DIR/<n>.txt for the n-th PAGE.
// Comparison only: run from the folder where parse5 is installed, never by the product.
import { readFileSync, writeFileSync } from 'node:fs';
import { parse } from 'parse5';

const svg = 'http://www.w3.org/2000/svg';
const mathml = 'http://www.w3.org/1998/Math/MathML';
const prefixes = {
  'http://www.w3.org/1999/xlink': 'xlink ',
  'http://www.w3.org/XML/1998/namespace': 'xml ',
  'http://www.w3.org/2000/xmlns/': 'xmlns ',
};

function dump(document) {
  const lines = [];
  // Iterative: [node, depth] pairs, and [null, depth, template] for a `content` line.
  const pending = [];
  const pushChildren = (nodes, depth) => {
    for (let i = nodes.length - 1; i >= 0; --i) pending.push([nodes[i], depth]);
  };
  pushChildren(document.childNodes, 0);
  while (pending.length > 0) {
    const [node, depth, template] = pending.pop();
    const indent = '| ' + '  '.repeat(depth);
    if (template) {
      lines.push(indent + 'content');
      pushChildren(template.content.childNodes, depth + 1);
      continue;
    }
    switch (node.nodeName) {
      case '#text':
        lines.push(indent + '"' + node.value + '"');
        break;
      case '#comment':
        lines.push(indent + '<!-- ' + node.data + ' -->');
        break;
      case '#documentType': {
        const publicId = node.publicId || '';
        const systemId = node.systemId || '';
        let line = indent + '<!DOCTYPE ' + (node.name || '');
        if (publicId !== '' || systemId !== '') line += ' "' + publicId + '" "' + systemId + '"';
        lines.push(line + '>');
        break;
      }
      default: {
        const uri = node.namespaceURI;
        const space = uri === svg ? 'svg ' : uri === mathml ? 'math ' : '';
        lines.push(indent + '<' + space + node.tagName + '>');
        // Sorted by code unit, as the UTF-16 order of the C++ dump.
        const attributes = node.attrs.map((a) => [(prefixes[a.namespace] || '') + a.name, a.value]);
        attributes.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
        for (const [name, value] of attributes) {
          lines.push(indent + '  ' + name + '="' + value + '"');
        }
        if (node.childNodes) pushChildren(node.childNodes, depth + 1);
        if (node.content) pending.push([null, depth + 1, node]);
      }
    }
  }
  return lines.length === 0 ? '' : lines.join('\n') + '\n';
}

const [outDir, ...pages] = process.argv.slice(2);
const decoder = new TextDecoder('utf-8');
pages.forEach((page, n) => {
  const text = decoder.decode(readFileSync(page));
  writeFileSync(`${outDir}/${n}.txt`, dump(parse(text, { scriptingEnabled: false })));
});
