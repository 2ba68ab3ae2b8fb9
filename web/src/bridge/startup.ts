import { installInspectionHooks } from './inspection';
import { followTheme } from './theme';
import { getTransport } from './transport';

type StartStep = () => void;

const startSteps: StartStep[] = [];

/**
 * Lets a panel run a step of the page start-up after the theme is applied and before the root
 * component mounts (the window frame hands over its notification sender and asks for the
 * notification permission here). A failing step is logged and does not keep the page from mounting.
 */
export function onPageStart(step: StartStep): void {
  startSteps.push(step);
}

export function startPage(mount: () => void): void {
  // The back end drops events sent before the page can take them, so the receiving end is set
  // up before anything else.
  getTransport();
  installInspectionHooks();
  followTheme();
  for (const step of startSteps) {
    try {
      step();
    } catch (err) {
      console.error('[startup] step failed', err);
    }
  }
  mount();
}
