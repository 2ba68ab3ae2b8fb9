// The rendered view of a Markdown file. The file is outside input: it goes through the page's one
// safe Markdown renderer (no raw HTML, images as their alt text, links never navigate the page).
import { Markdown } from '../markdown';

export function MarkdownPreview({ text }: { text: string }) {
  return (
    <div className="md-preview" data-testid="md-preview">
      <Markdown text={text} />
    </div>
  );
}
