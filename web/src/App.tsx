import './styles/theme.css';
import './styles/frame.css';
import './styles/terminal.css';
import './styles/settings.css';
import './styles/workspace.css';
import './frame/startup';
import './editor/register';
import './chat/register';
import './browser/register';
import './styles/browser.css';
import { Frame } from './frame/Frame';

export function App() {
  return <Frame />;
}
