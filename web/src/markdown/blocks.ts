// Splits Markdown into top-level pieces so that a streamed answer re-renders only its last piece:
// every earlier piece keeps the same text and its rendered form is reused. A split happens at a
// blank line outside a fenced code block, before a line that starts a new paragraph-level block.
// Reference-style link definitions reach across pieces, so text holding one stays whole.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:\s/m;
// A line that continues the block before it even after a blank line: indented content of a list
// item or an indented code block.
const CONTINUATION = /^(?: {2,}|\t)/;

interface Pieces {
  blocks: string[];
  /** Where each block starts in the text. */
  starts: number[];
}

// Splits `text` from `from`, which must be the start of a line outside any fence.
function scan(text: string, from: number): Pieces {
  const blocks: string[] = [];
  const starts: number[] = [];
  let blockStart = from;
  let fence: string | null = null;
  let blankBefore = false;
  let at = from;
  for (;;) {
    const end = text.indexOf('\n', at);
    const line = end < 0 ? text.slice(at) : text.slice(at, end);
    if (fence === null) {
      const blank = line.trim() === '';
      if (!blank && blankBefore && at > blockStart && !CONTINUATION.test(line)) {
        blocks.push(text.slice(blockStart, at - 1));
        starts.push(blockStart);
        blockStart = at;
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
    if (end < 0) break;
    at = end + 1;
  }
  blocks.push(text.slice(blockStart));
  starts.push(blockStart);
  return { blocks, starts };
}

export function splitBlocks(text: string): string[] {
  if (DEFINITION.test(text)) return [text];
  return scan(text, 0).blocks;
}

/**
 * Splits a text that usually grows at its end, as a streamed answer does. Everything before the
 * last block is settled once a later line has begun, so only the last block is scanned again, and
 * the settled blocks keep their identity: what a frame costs does not grow with the answer.
 */
export class BlockSplitter {
  private text = '';
  private pieces: Pieces = { blocks: [''], starts: [0] };
  private whole = false;

  split(text: string): string[] {
    if (text === this.text) return this.pieces.blocks;
    const { blocks, starts } = this.pieces;
    const grown = !this.whole && text.length > this.text.length && text.startsWith(this.text);
    const lastStart = starts[starts.length - 1];
    if (grown && !DEFINITION.test(text.slice(lastStart))) {
      const tail = scan(text, lastStart);
      this.pieces = {
        blocks: blocks.slice(0, -1).concat(tail.blocks),
        starts: starts.slice(0, -1).concat(tail.starts),
      };
    } else if (DEFINITION.test(text)) {
      this.pieces = { blocks: [text], starts: [0] };
    } else {
      this.pieces = scan(text, 0);
    }
    this.whole = this.pieces.blocks.length === 1 && DEFINITION.test(text);
    this.text = text;
    return this.pieces.blocks;
  }
}
