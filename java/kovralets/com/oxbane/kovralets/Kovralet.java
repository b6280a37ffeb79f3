package com.oxbane.kovralets;

// A Kovralet: started by the manager on its own thread, it connects to the
// kernel as a client of its own (KovraletContext.connect) and ends a modal
// start by sending its result text.
public interface Kovralet {
    void run(KovraletContext context, String arguments) throws Exception;
}
