import './styles/fonts.css';
import './styles/tokens.css';
import './styles/shell.css';
import './styles/components.css';
import './styles/atmosphere.css';
import { startShell } from './shell';

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startShell, { once: true });
} else {
  startShell();
}
