import './styles/theme.css';
import './styles/frame.css';
import './styles/terminal.css';
import './styles/settings.css';
import './frame/startup';
import './chat/register';
import './browser/register';
import './styles/browser.css';
import { Frame } from './frame/Frame';

export function App() {
  return <Frame />;
}
