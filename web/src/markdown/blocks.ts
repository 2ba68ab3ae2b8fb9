// Splits Markdown into top-level pieces so that a streamed answer re-renders only its last piece:
// every earlier piece keeps the same text and its rendered form is reused. A split happens at a
// blank line outside a fenced code block, before a line that starts a new paragraph-level block.
// Reference-style link definitions reach across pieces, so text holding one stays whole.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:\s/m;
// A line that continues the block before it even after a blank line: indented content of a list
// item or an indented code block.
const CONTINUATION = /^(?: {2,}|\t)/;

export function splitBlocks(text: string): string[] {
  if (DEFINITION.test(text)) return [text];
  const lines = text.split('\n');
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  let blankBefore = false;

  for (const line of lines) {
    if (fence === null) {
      const blank = line.trim() === '';
      if (!blank && blankBefore && current.length > 0 && !CONTINUATION.test(line)) {
        blocks.push(current.join('\n'));
        current = [];
      }
      const open = FENCE.exec(line);
      if (open) fence = open[1];
      blankBefore = blank;
    } else {
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && line.trim() === close[1]) {
        fence = null;
      }
      blankBefore = false;
    }
    current.push(line);
  }
  if (current.length > 0) blocks.push(current.join('\n'));
  return blocks;
}
