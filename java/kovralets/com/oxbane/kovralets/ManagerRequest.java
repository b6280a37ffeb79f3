package com.oxbane.kovralets;

import java.io.IOException;

// A class named by a request that answers on the manager's own connection
// instead of starting a Kovralet: it writes the whole answer (a string, a
// nested request loop ending with its result text, or an error text) before
// the manager reads the next request.
public interface ManagerRequest {
    void serve(KrfChannel channel, String arguments) throws IOException;
}
