// Icons of the tree rows: a file by its whole name, else by its extension; a folder by its name.
import {
  BookOpen,
  Database,
  File,
  FileArchive,
  FileCode,
  FileCog,
  FileImage,
  FileKey,
  FileLock,
  FileSpreadsheet,
  FileTerminal,
  FileText,
  FileType,
  Folder,
  FolderArchive,
  FolderCode,
  FolderCog,
  FolderDot,
  FolderGit2,
  FolderInput,
  FolderKanban,
  FolderOpen,
  FolderSearch,
  Palette,
  Scale,
  type LucideIcon,
} from 'lucide-react';

const BY_NAME: Record<string, LucideIcon> = {
  'package.json': FileCog,
  'cargo.toml': FileCog,
  'go.mod': FileCog,
  'pyproject.toml': FileCog,
  'cmakelists.txt': FileCog,
  makefile: FileCog,
  dockerfile: FileCog,
  'package-lock.json': FileLock,
  'yarn.lock': FileLock,
  'pnpm-lock.yaml': FileLock,
  'cargo.lock': FileLock,
  'go.sum': FileLock,
  'tsconfig.json': FileCog,
  '.editorconfig': FileCog,
  '.gitignore': FileCog,
  '.dockerignore': FileCog,
  '.npmignore': FileCog,
  '.env': FileKey,
  '.env.local': FileKey,
  '.env.example': FileKey,
  'readme.md': BookOpen,
  readme: BookOpen,
  'changelog.md': FileText,
  license: Scale,
  'license.md': Scale,
  licence: Scale,
};

const CODE = ['ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'rs', 'py', 'pyi', 'go', 'rb', 'c', 'h', 'cc', 'cpp', 'hpp',
  'cxx', 'java', 'kt', 'swift', 'lua', 'php', 'cs', 'vue', 'html', 'htm', 'css', 'scss', 'sass', 'sql'];
const DATA = ['json', 'jsonc', 'yaml', 'yml', 'toml', 'xml', 'ini', 'conf'];
const DOCS = ['md', 'markdown', 'mdx', 'txt', 'rst', 'pdf', 'doc', 'docx'];
const SHELL = ['sh', 'bash', 'zsh', 'fish', 'ps1'];
const IMAGES = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico'];
const FONTS = ['ttf', 'otf', 'woff', 'woff2'];
const ARCHIVES = ['zip', 'tar', 'gz', 'tgz', 'bz2', 'xz', '7z', 'rar'];
const DATABASES = ['db', 'sqlite', 'sqlite3'];
const SHEETS = ['csv', 'tsv', 'xls', 'xlsx'];

const BY_EXT: Record<string, LucideIcon> = {};
const put = (exts: string[], icon: LucideIcon) => exts.forEach((e) => (BY_EXT[e] = icon));
put(CODE, FileCode);
put(DATA, FileCog);
put(DOCS, FileText);
put(SHELL, FileTerminal);
put(IMAGES, FileImage);
put(FONTS, FileType);
put(ARCHIVES, FileArchive);
put(DATABASES, Database);
put(SHEETS, FileSpreadsheet);

const DIRS: Record<string, LucideIcon> = {};
const putDir = (names: string[], icon: LucideIcon) => names.forEach((n) => (DIRS[n] = icon));
putDir(['src', 'lib', 'app', 'pkg', 'cmd', 'components', 'component'], FolderCode);
putDir(['test', 'tests', '__tests__', 'spec', 'e2e'], FolderSearch);
putDir(['docs', 'doc', 'documentation'], FolderKanban);
putDir(['scripts', 'script', 'bin', 'tools'], FolderCog);
putDir(['styles', 'style', 'css', 'assets', 'public', 'static', 'images'], Palette as LucideIcon);
putDir(['build', 'out', 'dist', 'target', 'release'], FolderArchive);
putDir(['.git', '.github', '.gitlab'], FolderGit2);
putDir(['.vscode', '.idea', '.zed'], FolderInput);
putDir(['.vorn'], FolderDot);

export function fileIcon(name: string): LucideIcon {
  const lower = name.toLowerCase();
  const named = BY_NAME[lower];
  if (named) return named;
  const dot = lower.lastIndexOf('.');
  const ext = dot > 0 ? lower.slice(dot + 1) : '';
  return BY_EXT[ext] ?? File;
}

export function folderIcon(name: string, expanded: boolean): LucideIcon {
  const special = DIRS[name.toLowerCase()];
  if (special) return special;
  return expanded ? FolderOpen : Folder;
}
