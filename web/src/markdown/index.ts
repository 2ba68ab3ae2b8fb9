export { Markdown, type MarkdownProps } from './Markdown';
export { outsideAddress, openWithSystem, type LinkOpener } from './links';
