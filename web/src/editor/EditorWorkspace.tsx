// The editor workspace below the terminals: the tabs of the open files, the shown file's pane and
// the question asked before a file with unsaved changes is closed.
import { X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { Modal } from '../frame/Modal';
import { REQUEST_CLOSE_EDITOR_TAB } from '../frame/QuitDialog';
import { useSettingsStore } from '../settings/settingsStore';
import { effectiveMode } from '../terminal/themes';
import { CodeEditor, dropClosedStates } from './CodeEditor';
import { useEditorStore, type OpenFile } from './editorStore';
import { isMarkdown, labelOf } from './language';
import { MarkdownPreview } from './MarkdownPreview';

function isCloseKey(e: KeyboardEvent): boolean {
  return (e.metaKey || e.ctrlKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'w';
}

/** ⌘S or Ctrl+S with exactly one of the two held. */
function isSaveKey(e: KeyboardEvent): boolean {
  return e.metaKey !== e.ctrlKey && !e.altKey && e.key.toLowerCase() === 's';
}

function EditorTab(props: { file: OpenFile; active: boolean; onClose(): void }) {
  const { file, active } = props;
  const label = labelOf(file.path);
  return (
    <div
      role="tab"
      aria-selected={active}
      title={file.path}
      className={`editor-tab${active ? ' active' : ''}${file.dirty ? ' dirty' : ''}`}
      onClick={() => useEditorStore.getState().setActive(file.id)}
      onDoubleClick={() => {
        if (useEditorStore.getState().activeId === file.id) useEditorStore.getState().toggleMaximized();
      }}
      onAuxClick={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          props.onClose();
        }
      }}
    >
      <span className="editor-tab-label">{label}</span>
      <button
        type="button"
        className="editor-tab-close"
        aria-label={`关闭 ${label}`}
        onClick={(e) => {
          e.stopPropagation();
          props.onClose();
        }}
      >
        {file.dirty ? <span className="editor-tab-dot" aria-hidden="true" /> : null}
        <X size={12} className="editor-tab-x" aria-hidden="true" />
      </button>
    </div>
  );
}

function CloseDialog(props: { file: OpenFile | null; onDone(): void }) {
  const { file } = props;
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    setError(null);
    setSaving(false);
  }, [file?.id]);
  if (!file) return <Modal open={false} onClose={props.onDone} label="关闭文件确认" width={420}>{null}</Modal>;
  const label = labelOf(file.path);
  const discard = () => {
    useEditorStore.getState().closeFile(file.id);
    props.onDone();
  };
  const saveAndClose = async () => {
    setSaving(true);
    setError(null);
    try {
      await useEditorStore.getState().saveFile(file.id);
    } catch (err) {
      // The changes would be gone with the tab: keep both and say why the save failed.
      setError(String(err instanceof Error ? err.message : err));
      setSaving(false);
      return;
    }
    useEditorStore.getState().closeFile(file.id);
    props.onDone();
  };
  return (
    <Modal open onClose={props.onDone} label="关闭文件确认" width={420}>
      <h2>保存对 "{label}" 的修改吗？</h2>
      <p>该文件包含未保存的修改。关闭 tab 后未保存内容会丢失。</p>
      {error !== null ? (
        <p className="editor-save-error" role="alert">
          保存失败：{error}
        </p>
      ) : null}
      <div className="dialog-buttons">
        <button type="button" className="btn" autoFocus onClick={props.onDone}>
          取消
        </button>
        <button type="button" className="btn" onClick={discard}>
          丢弃改动
        </button>
        <button type="button" className="btn primary" disabled={saving} onClick={() => void saveAndClose()}>
          保存并关闭
        </button>
      </div>
    </Modal>
  );
}

function FilePane({ file, dark }: { file: OpenFile; dark: boolean }) {
  const markdown = isMarkdown(file.language);
  const mode = file.mdMode ?? 'preview';
  const onKeyDown = (e: KeyboardEvent) => {
    if (!isSaveKey(e)) return;
    e.preventDefault();
    e.stopPropagation();
    useEditorStore
      .getState()
      .saveFile(file.id)
      .catch((err) => console.error('[FileEditorPane] 保存失败：', err));
  };
  const binary = file.readOnly !== undefined && file.content === '' && file.original === '';
  return (
    <div className="editor-pane" onKeyDown={onKeyDown}>
      {markdown ? (
        <div className="editor-md-toolbar" role="toolbar" aria-label="Markdown 显示方式">
          {(['preview', 'raw'] as const).map((m) => (
            <button
              key={m}
              type="button"
              className={`editor-md-mode${mode === m ? ' active' : ''}`}
              aria-pressed={mode === m}
              onClick={() => useEditorStore.getState().setMdMode(file.id, m)}
            >
              {m === 'preview' ? '预览' : '原文'}
            </button>
          ))}
        </div>
      ) : null}
      {file.readOnly !== undefined ? (
        <div className="editor-readonly-notice" role="note" aria-label="只读提示">
          {file.readOnly}
        </div>
      ) : null}
      {binary ? null : markdown && mode === 'preview' ? (
        <div className="editor-preview-scroll" tabIndex={0}>
          <MarkdownPreview text={file.content} />
        </div>
      ) : (
        <CodeEditor file={file} dark={dark} />
      )}
    </div>
  );
}

export function EditorWorkspace() {
  const openFiles = useEditorStore((s) => s.openFiles);
  const activeId = useEditorStore((s) => s.activeId);
  const themeMode = useSettingsStore((s) => s.settings.ui.theme_mode);
  const [closing, setClosing] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => dropClosedStates(openFiles.map((f) => f.id)), [openFiles]);

  const requestClose = useCallback((id: string | null) => {
    if (!id) return;
    const file = useEditorStore.getState().openFiles.find((f) => f.id === id);
    if (!file) return;
    if (file.dirty) setClosing(id);
    else useEditorStore.getState().closeFile(id);
  }, []);

  useEffect(() => {
    const onRequest = () => requestClose(useEditorStore.getState().activeId);
    window.addEventListener(REQUEST_CLOSE_EDITOR_TAB, onRequest);
    return () => window.removeEventListener(REQUEST_CLOSE_EDITOR_TAB, onRequest);
  }, [requestClose]);

  // The status bar shows the file's figures only while the focus is in here.
  useEffect(() => () => useEditorStore.getState().setFocusInside(false), []);
  const onFocus = () => useEditorStore.getState().setFocusInside(true);
  const onBlur = (e: FocusEvent) => {
    const next = e.relatedTarget as Node | null;
    if (!next || !root.current?.contains(next)) useEditorStore.getState().setFocusInside(false);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (!isCloseKey(e)) return;
    // The window would close a terminal tab on the same keys.
    e.preventDefault();
    e.stopPropagation();
    requestClose(useEditorStore.getState().activeId);
  };

  const active = openFiles.find((f) => f.id === activeId) ?? null;
  const closingFile = openFiles.find((f) => f.id === closing) ?? null;
  return (
    <div
      ref={root}
      className="editor-workspace"
      data-testid="editor-workspace"
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      <div className="editor-tabs" role="tablist" aria-label="文件编辑器 tab">
        {openFiles.map((f) => (
          <EditorTab key={f.id} file={f} active={f.id === activeId} onClose={() => requestClose(f.id)} />
        ))}
      </div>
      {active ? <FilePane key="pane" file={active} dark={effectiveMode(themeMode) === 'dark'} /> : null}
      <CloseDialog file={closingFile} onDone={() => setClosing(null)} />
    </div>
  );
}
