// Puts the AI sidebar into its place in the window and connects the conversation store to the
// agent's events for the page's life.
import { onPageStart } from '../bridge';
import { registerPanels } from '../frame/slots';
import { AiSidebar } from './AiSidebar';
import { attachAiEvents } from './conversationStore';

registerPanels({ aiSidebar: AiSidebar });

onPageStart(() => {
  void attachAiEvents();
});
